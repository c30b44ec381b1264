// The grant's state: granted or not, until when, the platform and user, a notice from the system, and
// the refresh and revoke buttons.
import { AlertTriangle, RefreshCw, ShieldCheck, ShieldOff } from "lucide-react";
import type { SysPermStatus } from "../../native";
import { formatEndDate, platformLabel, remainingText } from "./display";

export interface StatusCardProps {
  status: SysPermStatus | null;
  busy: boolean;
  onRefresh: () => void;
  onRevoke: () => void;
}

export function StatusCard({ status, busy, onRefresh, onRevoke }: StatusCardProps) {
  const granted = status?.granted ?? false;
  const StatusIcon = granted ? ShieldCheck : ShieldOff;
  return (
    <section
      data-testid="sysperm-status"
      className={`flex items-start justify-between gap-4 rounded-lg border p-4 ${
        granted ? "border-emerald-700 bg-emerald-950/40" : "border-[#3F4147] bg-[#2B2D31]"
      }`}
    >
      <div className="flex min-w-0 gap-3">
        <StatusIcon className={`mt-0.5 h-6 w-6 shrink-0 ${granted ? "text-emerald-400" : "text-gray-400"}`} />
        <div className="min-w-0 text-sm">
          <div className="font-semibold text-white">
            {granted ? "已授权" : "未授权"}
            <span className="ml-2 font-normal text-gray-400">
              {platformLabel(status?.platform)} · {status?.username ?? ""}
            </span>
          </div>
          {granted ? (
            <div className="mt-1 text-gray-300">
              到期时间：{formatEndDate(status?.expires_at)}
              <span className="text-emerald-400">（{remainingText(status?.expires_at, Date.now())}）</span>
            </div>
          ) : (
            <div className="mt-1 text-gray-400">机器人目前无法执行需要管理员权限的命令</div>
          )}
          {status?.message ? (
            <div className="mt-1 flex items-center gap-1 text-amber-400">
              <AlertTriangle className="h-4 w-4 shrink-0" />
              {status.message}
            </div>
          ) : null}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button
          type="button"
          title="刷新状态"
          aria-label="刷新状态"
          disabled={busy}
          className="rounded p-2 text-gray-300 hover:bg-[#404249] disabled:opacity-50"
          onClick={onRefresh}
        >
          <RefreshCw className="h-4 w-4" />
        </button>
        <button
          type="button"
          disabled={busy || !status?.installed}
          className="rounded border border-rose-500 px-3 py-1.5 text-sm text-rose-400 hover:bg-rose-500/10 disabled:opacity-50"
          onClick={onRevoke}
        >
          撤销全部授权
        </button>
      </div>
    </section>
  );
}
