// The settings section "sysperm": time-limited sudo rights for the agents. The status card, the grant's
// choices and the command log draw on their own; syspermActions.ts holds the calls and confirmations.
import { Key, Loader2, ShieldAlert, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { PageHeading } from "../../kit";
import { AuditLog } from "./AuditLog";
import { DEFAULT_DURATION } from "./display";
import { DurationChoice, FourLines, ScopeChoice } from "./GrantChoices";
import { StatusCard } from "./StatusCard";
import { grant, grantConfirmed, revoke, revokeConfirmed, useSyspermStatus } from "./syspermActions";

/** The settings section "sysperm": time-limited sudo rights for the agents, their status and the command list. */
export function SystemPermissionPage() {
  const { status, loading, selection, setSelection, applyStatus, refreshStatus } = useSyspermStatus();
  const [busy, setBusy] = useState(false);
  const [duration, setDuration] = useState(DEFAULT_DURATION);
  const [revokes, setRevokes] = useState(0);

  const toggleScope = (id: string) => setSelection((current) => (current.includes(id) ? current.filter((s) => s !== id) : [...current, id]));

  const grantNow = async () => {
    if (!(await grantConfirmed(selection, duration))) return;
    setBusy(true);
    const next = await grant(selection, duration);
    if (next) applyStatus(next);
    else void refreshStatus();
    setBusy(false);
  };

  const revokeAll = async () => {
    if (!(await revokeConfirmed())) return;
    setBusy(true);
    const next = await revoke();
    if (next) {
      applyStatus(next);
      setRevokes((n) => n + 1);
    }
    setBusy(false);
  };

  const header = (
    <PageHeading
      className="mb-5"
      icon={<ShieldCheck className="h-5 w-5 text-emerald-400" />}
      title="系统权限"
      subtitle="允许机器人自动安装软件、管理系统服务，无需你手动打开终端"
    />
  );

  if (loading)
    return (
      <div data-testid="sysperm-page">
        {header}
        <div className="flex items-center gap-2 text-sm text-gray-400">
          <Loader2 className="h-4 w-4 animate-spin" />
          正在读取授权状态…
        </div>
      </div>
    );
  if (status?.platform === "unsupported")
    return (
      <div data-testid="sysperm-page">
        {header}
        <p className="text-sm text-gray-400">当前平台暂不支持系统权限管理。</p>
      </div>
    );

  const granted = status?.granted ?? false;
  const canPrompt = status?.can_prompt ?? false;
  const blocked = status !== null && !status.can_prompt;

  return (
    <div className="space-y-5" data-testid="sysperm-page">
      {header}

      <StatusCard status={status} busy={busy} onRefresh={() => void refreshStatus()} onRevoke={() => void revokeAll()} />

      <ScopeChoice selection={selection} onToggle={toggleScope} />

      <DurationChoice duration={duration} onChoose={setDuration} windows={status?.platform === "windows"} />

      <FourLines />

      {blocked && (
        <div className="whitespace-pre-line rounded-lg border border-red-700 bg-red-950/40 p-3 text-sm text-red-300">
          ⚠️ {status.prompt_blocked_reason}
        </div>
      )}

      <div className="flex flex-col items-end gap-1">
        <button
          type="button"
          disabled={busy || !canPrompt}
          className="flex items-center gap-2 rounded-md bg-indigo-600 px-4 py-2 text-sm font-medium text-white hover:bg-indigo-500 disabled:opacity-50"
          onClick={() => void grantNow()}
        >
          {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Key className="h-4 w-4" />}
          {busy ? "正在请求系统授权…" : granted ? "重新授权" : "一键开启"}
        </button>
        <p className="text-xs text-gray-400">
          {blocked ? "当前会话不能弹密码框，请从桌面图标重新打开乌玛罗" : "点击后会弹出系统密码框，输入一次本机密码即可"}
        </p>
      </div>

      <AuditLog revokes={revokes} />

      <footer className="flex items-start gap-2 rounded-lg border border-amber-700/60 bg-amber-950/30 p-3 text-xs text-amber-200">
        <ShieldAlert className="h-4 w-4 shrink-0" />
        <span>
          授权后，机器人可自动执行上述范围的管理员命令。请保持勾选范围最小化，
          并定期检查上方「管理员命令记录」。随时可以点击「撤销全部授权」立即收回权限。
        </span>
      </footer>
    </div>
  );
}
