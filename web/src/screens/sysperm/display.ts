// What the system-permissions page shows for a status, and how it reads a failed grant.
import type { SysPermStatus } from "../../native";

export const SCOPE_IDS = ["apt", "systemctl", "nmcli", "fs", "all"] as const;
export const DEFAULT_SELECTION = ["apt", "systemctl", "nmcli", "fs"];
export const DEFAULT_DURATION = "month1";

export function platformLabel(platform: string | undefined): string {
  switch (platform) {
    case "linux":
      return "Linux";
    case "macos":
      return "macOS";
    case "windows":
      return "Windows";
    default:
      return "不支持";
  }
}

const two = (n: number) => String(n).padStart(2, "0");

/** "2025-03-31 09:05" in local time; "—" without an end. */
export function formatEndDate(seconds: number | null | undefined): string {
  if (!seconds) return "—";
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "剩 2 天 3 小时", "剩 1 小时 30 分", "剩 0 分钟", "已到期", or "永久有效" without an end. */
export function remainingText(seconds: number | null | undefined, nowMs: number): string {
  if (!seconds) return "永久有效";
  const left = seconds * 1000 - nowMs;
  if (left <= 0) return "已到期";
  const minutes = Math.floor(left / 60000);
  const d = Math.floor(minutes / 1440);
  const h = Math.floor((minutes % 1440) / 60);
  const m = minutes % 60;
  if (d > 0) return `剩 ${d} 天 ${h} 小时`;
  if (h > 0) return `剩 ${h} 小时 ${m} 分`;
  return `剩 ${m} 分钟`;
}

/** The toast for a failed grant. */
export function grantErrorText(e: string): string {
  if (e.includes("SYSPERM_CANCELLED")) return "已取消授权";
  if (e.includes("SYSPERM_NO_AGENT")) return "无法弹出系统密码框：乌玛罗是从终端或 SSH 启动的，没有图形会话。请退出后从桌面图标重新打开。";
  if (e.includes("取消")) return "已取消授权";
  return `授权失败：${e}`;
}

/** The selection that follows a grant in force: its known scopes in its order, unless there are none. */
export function selectionFromStatus(status: SysPermStatus | null, current: string[]): string[] {
  if (!status?.granted) return current;
  const known = status.scopes.filter((s) => (SCOPE_IDS as readonly string[]).includes(s));
  return known.length > 0 ? known : current;
}
