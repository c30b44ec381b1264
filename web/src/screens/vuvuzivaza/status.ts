// The WeCom channel's account states as the gateway reports them, and how the page shows each.

export interface WecomStatus {
  connected: boolean;
  lifecycle: string;
  lastError: string;
}

export const UNKNOWN_STATUS: WecomStatus = { connected: false, lifecycle: "unknown", lastError: "" };

function prop(v: unknown, key: string): unknown {
  return v !== null && typeof v === "object" ? (v as Record<string, unknown>)[key] : undefined;
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/** Account id → state, from the answer itself or from its `payload`. */
export function readWecomStatuses(answer: unknown): Record<string, WecomStatus> {
  const body = prop(answer, "channelAccounts") !== undefined || prop(answer, "channelOrder") !== undefined ? answer : (prop(answer, "payload") ?? answer);
  const entries = prop(prop(body, "channelAccounts"), "wecom");
  const out: Record<string, WecomStatus> = {};
  for (const e of Array.isArray(entries) ? entries : []) {
    const running = Boolean(prop(e, "running"));
    const key = text(prop(e, "accountId")) ?? "default";
    out[key] = {
      connected: running,
      lifecycle: text(prop(e, "lifecycle")) ?? text(prop(e, "healthState")) ?? (running ? "running" : "not-running"),
      lastError: text(prop(e, "lastError")) ?? "",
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
