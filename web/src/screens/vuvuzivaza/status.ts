// The WeCom channel's account states as the gateway reports them, and how the page shows each.
import { fieldOf, textOf } from "../../shared";

export interface WecomStatus {
  connected: boolean;
  lifecycle: string;
  lastError: string;
}

export const UNKNOWN_STATUS: WecomStatus = { connected: false, lifecycle: "unknown", lastError: "" };

const text = (v: unknown): string | undefined => textOf(v) || undefined;

/** Account id → state, from the answer itself or from its `payload`. */
export function readWecomStatuses(answer: unknown): Record<string, WecomStatus> {
  const body =
    fieldOf(answer, "channelAccounts") !== undefined || fieldOf(answer, "channelOrder") !== undefined
      ? answer
      : (fieldOf(answer, "payload") ?? answer);
  const entries = fieldOf(fieldOf(body, "channelAccounts"), "wecom");
  const out: Record<string, WecomStatus> = {};
  for (const e of Array.isArray(entries) ? entries : []) {
    const running = Boolean(fieldOf(e, "running"));
    const key = text(fieldOf(e, "accountId")) ?? "default";
    out[key] = {
      connected: running,
      lifecycle: text(fieldOf(e, "lifecycle")) ?? text(fieldOf(e, "healthState")) ?? (running ? "running" : "not-running"),
      lastError: text(fieldOf(e, "lastError")) ?? "",
    };
  }
  return out;
}

export type StatusTone = "green" | "yellow" | "grey";

export function statusView(s: WecomStatus): { tone: StatusTone; label: string } {
  if (s.connected) return { tone: "green", label: "已连接" };
  if (s.lifecycle === "recovering" || s.lifecycle === "starting") return { tone: "yellow", label: "连接中…" };
  return { tone: "grey", label: s.lastError ? "连接失败" : "未连接" };
}

/** WeCom account ids route messages on this machine: the same alphabet as agent ids. */
export function isValidAccountId(id: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/.test(id);
}
