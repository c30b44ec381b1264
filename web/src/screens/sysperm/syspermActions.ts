// The system-permission page's calls and decisions: the grant's status (the selection follows a new
// grant, not every refresh), granting after the confirmations its choices need, revoking, and the list
// of administrator commands.
import { useCallback, useEffect, useRef, useState } from "react";
import { confirmDialog, showToast } from "../../kit";
import { commands, type AuditEntry, type SysPermStatus } from "../../native";
import { errorText } from "../../shared";
import { DEFAULT_SELECTION, grantErrorText, selectionFromStatus } from "./display";

/** The status, the scope selection it moves, and the flags the page draws from. */
export function useSyspermStatus() {
  const [status, setStatus] = useState<SysPermStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [selection, setSelection] = useState<string[]>(DEFAULT_SELECTION);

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

  return { status, loading, selection, setSelection, applyStatus, refreshStatus };
}

/** Whether the grant may go ahead: something chosen, and "不过期" and "all" each confirmed. */
export async function grantConfirmed(selection: string[], duration: string): Promise<boolean> {
  if (selection.length === 0) {
    showToast("请至少选择一项授权范围", "error");
    return false;
  }
  if (
    duration === "forever" &&
    !(await confirmDialog({
      title: "选择「不过期」",
      message: "永久授权后，机器人将长期拥有该权限，直到你手动撤销。确定继续吗？",
      confirmText: "确定",
    }))
  )
    return false;
  if (
    selection.includes("all") &&
    !(await confirmDialog({
      title: "高风险授权",
      message: "你勾选了「其他所有管理员命令」。这意味着机器人可以执行任意 sudo 命令，一旦被误用或被提示词注入，可能危及整台电脑。仍要继续吗？",
      confirmText: "我了解风险，继续",
      danger: true,
    }))
  )
    return false;
  return true;
}

/** The new status after a grant, or null with the failure toasted. */
export async function grant(selection: string[], duration: string): Promise<SysPermStatus | null> {
  try {
    const next = await commands.grantSysperm(selection, duration, selection.includes("all"));
    showToast("系统权限已开启", "success");
    return next;
  } catch (e) {
    showToast(grantErrorText(errorText(e)), "error");
    return null;
  }
}

export function revokeConfirmed(): Promise<boolean> {
  return confirmDialog({
    title: "撤销系统权限",
    message: "撤销后，机器人将无法再自动执行管理员命令。确定撤销吗？",
    confirmText: "撤销",
    danger: true,
  });
}

/** The new status after revoking, or null with the failure toasted. */
export async function revoke(): Promise<SysPermStatus | null> {
  try {
    const next = await commands.revokeSysperm();
    showToast("已撤销系统权限", "success");
    return next;
  } catch (e) {
    showToast(`撤销失败：${errorText(e)}`, "error");
    return null;
  }
}

/** The last 50 administrator commands; none with the failure toasted. */
export async function loadAudit(): Promise<AuditEntry[]> {
  try {
    return await commands.getSyspermAudit(50);
  } catch (e) {
    showToast(`读取审计日志失败：${errorText(e)}`, "error");
    return [];
  }
}
