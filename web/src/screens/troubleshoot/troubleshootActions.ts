// The troubleshooting screens' calls and decisions: the repair scripts the installation ships (which exist,
// whether a terminal can show them, starting one after the confirmation a dangerous one needs), and the
// gateway link's state and last error for the header's indicator.
import { GatewayLink } from "../../gateway_link";
import { confirmDialog, showToast } from "../../kit";
import { supportCommands } from "../../native";
import { errorTextOr } from "../../shared";

export interface RepairAction {
  id: string;
  label: string;
  description: string;
  dangerous: boolean;
}

export const REPAIR_GROUPS: readonly { title: string; actions: readonly RepairAction[] }[] = [
  {
    title: "Gateway 连不上",
    actions: [
      { id: "restart", label: "重启 Gateway（轻量）", description: "结束卡住的残留进程，重新启动乌玛罗", dangerous: false },
      { id: "medium", label: "清理运行时状态（中等）", description: "重启后仍连不上时用；保留配置和数据", dangerous: false },
      { id: "config", label: "修复配置非法键", description: "日志报 Invalid config / Unrecognized key 时用；只删非法字段", dangerous: false },
      { id: "severe", label: "重建配置（严重）", description: "配置整体损坏时用；会重置本机机器人配置", dangerous: true },
      { id: "leftover", label: "清理独立 OpenClaw 残留", description: "以前单独装过 OpenClaw、和乌玛罗抢端口时用", dangerous: true },
    ],
  },
  {
    title: "模型 Key 不认",
    actions: [
      {
        id: "key401",
        label: "修复模型 Key 不认（401）",
        description: "清理残留的 MINIMAX_API_KEY 环境变量，它盖过了配置里的正确 Key",
        dangerous: false,
      },
    ],
  },
];

export interface Support {
  available: boolean;
  actions: string[];
  /** False only when the native side found no terminal emulator. */
  terminal: boolean;
}

/** What the installation offers; when the native side cannot say, nothing is available. */
export function loadSupport(): Promise<Support> {
  return supportCommands.getSupportStatus().then(
    (s) => ({ available: s?.available === true, actions: Array.isArray(s?.actions) ? s.actions : [], terminal: s?.terminal !== false }),
    () => ({ available: false, actions: [], terminal: true }),
  );
}

/** A dangerous repair asks first; true when it may start. */
export async function confirmRepair(action: RepairAction): Promise<boolean> {
  if (!action.dangerous) return true;
  return confirmDialog({
    title: action.label,
    message: `${action.description}\n\n确定要执行吗？操作前会自动备份到桌面。`,
    confirmText: "执行",
    danger: true,
  });
}

/** Starts the script in a terminal of its own; the outcome is toasted. */
export async function startRepair(id: string): Promise<void> {
  try {
    const answer = await supportCommands.runSupportFix(id);
    showToast(typeof answer === "string" && answer !== "" ? answer : "已启动修复脚本，请在弹出的终端窗口里按提示操作", "success");
  } catch (e) {
    showToast(errorTextOr(e, "启动修复脚本失败"), "error");
  }
}

// ---- the header's indicator ----

export const gatewayState = (): string => GatewayLink.getState();

/** Follows the link's state; answers the function that stops following. */
export const followGatewayState = (follow: (state: string) => void): (() => void) => GatewayLink.onStateChange(follow);

const shownError = (e: unknown): e is string => typeof e === "string" && e !== "" && e !== "无";

/** The gateway's last error worth showing, or null (none, or the native side did not answer). */
export function lastGatewayError(): Promise<string | null> {
  return supportCommands.getGatewayDiag().then(
    (diag) => (shownError(diag?.lastError) ? diag.lastError : null),
    () => null,
  );
}

/** The diagnosis as a notice: the state, and the last error when there is one. */
export function showGatewayDiag(): void {
  supportCommands.getGatewayDiag().then(
    (diag) => {
      const error = typeof diag?.lastError === "string" && diag.lastError !== "" ? ` · 错误 ${diag.lastError}` : "";
      showToast(`GW 诊断 · 状态 ${String(diag?.state)}${error}`, "info");
    },
    () => {},
  );
}
