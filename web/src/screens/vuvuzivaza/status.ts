// The WeCom channel's account states as the gateway reports them, and how the page shows each.
import { fieldOf, textOf } from "../../shared";

export interface WecomStatus {
  /** The gateway reported the account's connection up (`connected: true`); `running` alone is not that. */
  connected: boolean;
  /** The account's task runs: it may still be retrying a server it cannot reach. */
  running: boolean;
  /** Off in the gateway's configuration: switched off by the native side, or by the user's own hand. */
  enabled: boolean;
  /**
   * Off because its bound agent is no longer in the gateway (the bot deleted with its agent, say): the
   * native side marks it so, and keeps it off.
   */
  agentMissing: boolean;
  /**
   * Left stopped by the gateway's restart-loop breaker (the native side marks it so, also for a saved account
   * the gateway's boot behind the breaker does not list); why is the status's own `breaker`.
   */
  breaker: boolean;
  lifecycle: string;
  lastError: string;
}

export const UNKNOWN_STATUS: WecomStatus = {
  connected: false,
  running: false,
  enabled: true,
  agentMissing: false,
  breaker: false,
  lifecycle: "unknown",
  lastError: "",
};

const text = (v: unknown): string | undefined => textOf(v) || undefined;

/** The gateway's form of an account id: it trims and lower-cases them ("Ops" is reported as "ops"). */
export const gatewayAccountKey = (id: string): string => id.trim().toLowerCase();

/** The answer's body: the answer itself, or its `payload` when the answer has no channel fields. */
const bodyOf = (answer: unknown): unknown =>
  fieldOf(answer, "channelAccounts") !== undefined || fieldOf(answer, "channelOrder") !== undefined ? answer : (fieldOf(answer, "payload") ?? answer);

/** Why the gateway's restart-loop breaker keeps the accounts stopped and what to do, as the native side says; null without it. */
export const readWecomBreaker = (answer: unknown): string | null => text(fieldOf(bodyOf(answer), "breaker")) ?? null;

/** Account id (in the gateway's form) → state, from the answer itself or from its `payload`. */
export function readWecomStatuses(answer: unknown): Record<string, WecomStatus> {
  const body = bodyOf(answer);
  const entries = fieldOf(fieldOf(body, "channelAccounts"), "wecom");
  const out: Record<string, WecomStatus> = {};
  for (const e of Array.isArray(entries) ? entries : []) {
    const running = Boolean(fieldOf(e, "running"));
    const key = gatewayAccountKey(text(fieldOf(e, "accountId")) ?? "default");
    out[key] = {
      connected: fieldOf(e, "connected") === true,
      running,
      enabled: fieldOf(e, "enabled") !== false,
      agentMissing: fieldOf(e, "agentMissing") === true,
      breaker: fieldOf(e, "breaker") === true,
      lifecycle: text(fieldOf(e, "lifecycle")) ?? text(fieldOf(e, "healthState")) ?? (running ? "running" : "not-running"),
      lastError: text(fieldOf(e, "lastError")) ?? "",
    };
  }
  return out;
}

/** The state of a saved account, looked up as the gateway names it. */
export const statusOf = (statuses: Record<string, WecomStatus>, accountId: string): WecomStatus =>
  statuses[gatewayAccountKey(accountId)] ?? UNKNOWN_STATUS;

export type StatusTone = "green" | "yellow" | "grey";

export function statusView(s: WecomStatus): { tone: StatusTone; label: string } {
  if (!s.enabled) return { tone: "grey", label: s.agentMissing ? "已停用：绑定的智能体已不存在" : "已停用" };
  if (s.connected) return { tone: "green", label: "已连接" };
  if (s.breaker && !s.running) return { tone: "grey", label: "未运行：重启保护" };
  if (s.lifecycle === "recovering" || s.lifecycle === "starting") return { tone: "yellow", label: "连接中…" };
  if (s.lastError) return { tone: "grey", label: "连接失败" };
  // A running task whose connection the gateway does not report may be retrying an unreachable server.
  if (s.running) return { tone: "yellow", label: "运行中" };
  return { tone: "grey", label: "未连接" };
}

/**
 * How an account switched off for its missing agent comes on again: bound anew to a bot through the form, under
 * the same id (a save that lists it unchanged keeps it off). Null for any other state.
 */
export function howToSwitchOn(s: WecomStatus, accountId: string): string | null {
  if (s.enabled || !s.agentMissing) return null;
  return `重新启用：点上方「添加企业微信」，填写同一账号 ID「${accountId}」并选择一个机器人后保存`;
}

/** WeCom account ids route messages on this machine: the same alphabet as agent ids. */
export function isValidAccountId(id: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/.test(id);
}
