import {
  AlertTriangle,
  ChevronDown,
  ChevronRight,
  Clock,
  FolderCog,
  History,
  Key,
  Loader2,
  Network,
  Package,
  RefreshCw,
  Server,
  ShieldAlert,
  ShieldCheck,
  ShieldOff,
  Terminal,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { confirmDialog, PageHeading, showToast } from "../../kit";
import { commands, type AuditEntry, type SysPermStatus } from "../../native";
import {
  DEFAULT_DURATION,
  DEFAULT_SELECTION,
  formatEndDate,
  grantErrorText,
  platformLabel,
  remainingText,
  selectionFromStatus,
} from "./display";
import { errorText } from "../../shared";

interface ScopeOption {
  id: string;
  label: string;
  description: string;
  icon: LucideIcon;
  rose?: boolean;
}

const SCOPES: readonly ScopeOption[] = [
  { id: "apt", label: "安装 / 卸载软件包", description: "apt、apt-get、dpkg", icon: Package },
  { id: "systemctl", label: "系统服务管理", description: "systemctl 启停服务", icon: Server },
  { id: "nmcli", label: "网络配置", description: "nmcli、networksetup", icon: Network },
  { id: "fs", label: "文件系统操作", description: "系统目录 mkdir / chown / chmod / cp / mv", icon: FolderCog },
  { id: "all", label: "其他所有管理员命令", description: "高级选项：机器人可执行任意 sudo 命令", icon: Terminal, rose: true },
];

const DURATIONS = [
  { id: "hour1", label: "1 小时" },
  { id: "day1", label: "1 天" },
  { id: "week1", label: "1 星期" },
  { id: "month1", label: "1 个月" },
  { id: "forever", label: "不过期" },
];

const FOUR_LINES = [
  ["1. 它不是「零风险」。", "开通后机器人能在你授权的范围内直接操作电脑，不用再问你。"],
  ["2. 勾选越多，风险越大。", "只用得到装软件就只勾第一项；用不上「文件系统操作」就别勾。"],
  ["3. 授权会一直有效，除非你撤销。", "到期时间到了会自动收回，也可以随时点「撤销全部授权」。"],
  ["4. 你的桌面也在允许范围内。", "机器人可以往桌面放文件。别双击来路不明的程序。"],
];

/** The settings section "sysperm": time-limited sudo rights for the agents, their status and the command list. */
export function SystemPermissionPage() {
  const [status, setStatus] = useState<SysPermStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [selection, setSelection] = useState<string[]>(DEFAULT_SELECTION);
  const [duration, setDuration] = useState(DEFAULT_DURATION);
  const [auditOpen, setAuditOpen] = useState(false);
  const [auditRows, setAuditRows] = useState<AuditEntry[] | null>(null);
  const [auditLoading, setAuditLoading] = useState(false);

  // The grant the selection last followed: a new status moves the selection only when the grant
  // itself changed (granted, or other scopes), not on every refresh.
  const followed = useRef<string | null>(null);
  const applyStatus = useCallback((next: SysPermStatus) => {
    setStatus(next);
    const grant = next.granted ? JSON.stringify(next.scopes) : null;
    if (grant !== null && grant !== followed.current) setSelection((current) => selectionFromStatus(next, current));
    followed.current = grant;
  }, []);

  const refreshStatus = useCallback(async () => {
    try {
      applyStatus(await commands.getSyspermStatus());
    } catch (e) {
      showToast(`读取系统权限状态失败：${errorText(e)}`, "error");
    } finally {
      setLoading(false);
    }
  }, [applyStatus]);

  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);

  const loadAudit = async () => {
    setAuditLoading(true);
    try {
      setAuditRows(await commands.getSyspermAudit(50));
    } catch (e) {
      showToast(`读取审计日志失败：${errorText(e)}`, "error");
      setAuditRows([]);
    } finally {
      setAuditLoading(false);
    }
  };

  const toggleAudit = () => {
    const open = !auditOpen;
    setAuditOpen(open);
    if (open && auditRows === null) void loadAudit();
  };

  const toggleScope = (id: string) =>
    setSelection((current) => (current.includes(id) ? current.filter((s) => s !== id) : [...current, id]));

  const grant = async () => {
    if (selection.length === 0) {
      showToast("请至少选择一项授权范围", "error");
      return;
    }
    if (
      duration === "forever" &&
      !(await confirmDialog({
        title: "选择「不过期」",
        message: "永久授权后，机器人将长期拥有该权限，直到你手动撤销。确定继续吗？",
        confirmText: "确定",
      }))
    )
      return;
    if (
      selection.includes("all") &&
      !(await confirmDialog({
        title: "高风险授权",
        message:
          "你勾选了「其他所有管理员命令」。这意味着机器人可以执行任意 sudo 命令，一旦被误用或被提示词注入，可能危及整台电脑。仍要继续吗？",
        confirmText: "我了解风险，继续",
        danger: true,
      }))
    )
      return;
    setBusy(true);
    try {
      applyStatus(await commands.grantSysperm(selection, duration, selection.includes("all")));
      showToast("系统权限已开启", "success");
    } catch (e) {
      showToast(grantErrorText(errorText(e)), "error");
      void refreshStatus();
    } finally {
      setBusy(false);
    }
  };

  const revoke = async () => {
    const ok = await confirmDialog({
      title: "撤销系统权限",
      message: "撤销后，机器人将无法再自动执行管理员命令。确定撤销吗？",
      confirmText: "撤销",
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    try {
      applyStatus(await commands.revokeSysperm());
      setAuditRows(null);
      showToast("已撤销系统权限", "success");
    } catch (e) {
      showToast(`撤销失败：${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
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
  const StatusIcon = granted ? ShieldCheck : ShieldOff;

  return (
    <div className="space-y-5" data-testid="sysperm-page">
      {header}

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
            onClick={() => void refreshStatus()}
          >
            <RefreshCw className="h-4 w-4" />
          </button>
          <button
            type="button"
            disabled={busy || !status?.installed}
            className="rounded border border-rose-500 px-3 py-1.5 text-sm text-rose-400 hover:bg-rose-500/10 disabled:opacity-50"
            onClick={() => void revoke()}
          >
            撤销全部授权
          </button>
        </div>
      </section>

      <section>
        <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
          <Key className="h-4 w-4" />
          授权范围
        </h3>
        <div className="space-y-1">
          {SCOPES.map(({ id, label, description, icon: Icon, rose }) => (
            <label
              key={id}
              data-scope={id}
              className="flex cursor-pointer items-center gap-3 rounded-lg bg-[#2B2D31] px-3 py-2 hover:bg-[#35373C]"
            >
              <Icon className={`h-4 w-4 shrink-0 ${rose ? "text-rose-400" : "text-gray-300"}`} />
              <span className="min-w-0 flex-1">
                <span className={`block text-sm ${rose ? "text-rose-400" : "text-gray-100"}`}>{label}</span>
                <span className="block text-xs text-gray-400">{description}</span>
              </span>
              <input
                type="checkbox"
                aria-label={label}
                className="h-4 w-4 accent-indigo-500"
                checked={selection.includes(id)}
                onChange={() => toggleScope(id)}
              />
            </label>
          ))}
        </div>
      </section>

      <section>
        <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
          <Clock className="h-4 w-4" />
          免密有效期
        </h3>
        <div className="flex flex-wrap gap-2">
          {DURATIONS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              aria-pressed={duration === id}
              className={`rounded-md px-3 py-1.5 text-sm ${
                duration === id ? "bg-indigo-600 text-white" : "bg-[#2B2D31] text-gray-300 hover:bg-[#35373C]"
              }`}
              onClick={() => setDuration(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <p className="mt-2 text-xs text-gray-400">
          到期后自动撤销授权，机器人需要重新申请。定时任务独立于客户端运行， 即使不打开乌玛罗也会按时撤销。
        </p>
        {status?.platform === "windows" && (
          <p className="mt-1 text-xs text-gray-400">
            Windows 没有 sudo，授权后会安装一个系统权限代理进程（SYSTEM 权限常驻）， 机器人通过{" "}
            <code className="font-mono">ulmaro-exec 命令</code> 调用。
          </p>
        )}
      </section>

      <section className="rounded-lg border border-amber-700/60 bg-amber-950/30 p-4 text-sm">
        <h3 className="mb-2 font-semibold text-amber-300">开通前请先看这四句</h3>
        <ul className="space-y-1 text-gray-300">
          {FOUR_LINES.map(([lead, sentence]) => (
            <li key={lead}>
              <span className="font-semibold text-amber-200">{lead}</span>
              {sentence}
            </li>
          ))}
        </ul>
      </section>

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
          onClick={() => void grant()}
        >
          {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Key className="h-4 w-4" />}
          {busy ? "正在请求系统授权…" : granted ? "重新授权" : "一键开启"}
        </button>
        <p className="text-xs text-gray-400">
          {blocked ? "当前会话不能弹密码框，请从桌面图标重新打开乌玛罗" : "点击后会弹出系统密码框，输入一次本机密码即可"}
        </p>
      </div>

      <section className="rounded-lg bg-[#2B2D31]">
        <button type="button" className="flex w-full items-center gap-2 px-4 py-3 text-left" onClick={toggleAudit}>
          <History className="h-4 w-4 text-gray-300" />
          <span className="flex-1">
            <span className="block text-sm font-semibold text-white">管理员命令记录</span>
            <span className="block text-xs text-gray-400">查看机器人执行过的管理员命令（来自系统日志）</span>
          </span>
          {auditOpen ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        </button>
        {auditOpen && (
          <div className="border-t border-[#3F4147] px-4 py-3" data-testid="sysperm-audit">
            {auditLoading ? (
              <div className="flex items-center gap-2 text-sm text-gray-400">
                <Loader2 className="h-4 w-4 animate-spin" />
                正在读取系统日志…
              </div>
            ) : auditRows && auditRows.length > 0 ? (
              <ul className="max-h-72 space-y-1 overflow-y-auto">
                {auditRows.map((row, i) => (
                  <li
                    key={i}
                    data-kind={row.kind}
                    className={`rounded px-2 py-1 text-xs ${
                      row.kind === "grant" || row.kind === "revoke" ? "bg-emerald-950/40" : "bg-[#313338]"
                    }`}
                  >
                    <div className="flex items-center gap-2">
                      <span className="text-gray-500">{row.time}</span>
                      {row.kind === "grant" && <span className="rounded bg-emerald-700 px-1 text-white">授权</span>}
                      {row.kind === "revoke" && <span className="rounded bg-red-700 px-1 text-white">撤销</span>}
                    </div>
                    <div className="break-all text-gray-200">{row.command}</div>
                  </li>
                ))}
              </ul>
            ) : (
              <div className="flex items-center gap-2 text-sm text-gray-400">
                暂无记录
                <button type="button" className="text-indigo-400 hover:underline" onClick={() => void loadAudit()}>
                  刷新
                </button>
              </div>
            )}
          </div>
        )}
      </section>

      <footer className="flex items-start gap-2 rounded-lg border border-amber-700/60 bg-amber-950/30 p-3 text-xs text-amber-200">
        <ShieldAlert className="h-4 w-4 shrink-0" />
        <span>
          授权后，机器人可自动执行上述范围的管理员命令。请保持勾选范围最小化， 并定期检查上方「管理员命令记录」。随时可以点击「撤销全部授权」立即收回权限。
        </span>
      </footer>
    </div>
  );
}
