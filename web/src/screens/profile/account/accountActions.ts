// "我的账号" as calls and decisions: the account, its login devices, security log and 2FA status, this
// machine's registration, the avatar, contact bindings, removing a device and deleting the account.
import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../../../api";
import { confirmDialog, showToast } from "../../../kit";
import { errorTextOr, idText, isRecord } from "../../../shared";
import { type DeviceInfo, useAppStore } from "../../../store";
import { BIND_TEXTS, type ContactKind } from "./BindContactDialog";
import { loginSession, onePerMachine, type LoginSession } from "./devices";

export interface Account {
  id: string;
  username: string;
  phone: string;
  email: string;
}

export interface LogEntry {
  id: string;
  action: string;
  createdAt: string;
}

const record = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});

export function accountOf(raw: unknown): Account {
  const r = record(raw);
  return { id: idText(r.id), username: idText(r.username), phone: idText(r.phone), email: idText(r.email) };
}

export function logTime(value: string): string {
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? value : t.toLocaleString("zh-CN");
}

/**
 * The page's data, loaded on opening and again by `load`; opening also registers this machine as a
 * login device once per user, as soon as the machine is known, and loads again after that.
 */
export function useAccountData(userId: string | undefined, deviceInfo: DeviceInfo | null) {
  const [account, setAccount] = useState<Account | null>(null);
  const [sessions, setSessions] = useState<LoginSession[]>([]);
  const [logs, setLogs] = useState<LogEntry[]>([]);
  const [twofaBound, setTwofaBound] = useState<boolean | null>(null);
  const registeredFor = useRef<string | null>(null);

  const load = useCallback(async () => {
    if (!userId) return;
    try {
      setAccount(accountOf(await apiClient.getAccountInfo(userId)));
    } catch (e) {
      console.error("Failed to load account info:", e);
      return;
    }
    try {
      const answer = await apiClient.getLoginSessions(userId);
      console.log("[AccountSection] /devices response:", answer);
      if (Array.isArray(answer?.sessions)) setSessions(onePerMachine(answer.sessions.map(loginSession)));
      else console.warn("[AccountSection] /devices returned no sessions array:", answer);
    } catch (e) {
      console.error("[AccountSection] /devices failed:", e);
    }
    try {
      const answer = await apiClient.getSecurityLogs(userId);
      if (Array.isArray(answer?.logs)) {
        setLogs(
          answer.logs.map((raw) => {
            const r = record(raw);
            return { id: idText(r.id), action: idText(r.action), createdAt: idText(r.created_at) };
          }),
        );
      }
    } catch {
      // the log stays as it was
    }
    try {
      setTwofaBound(record(await apiClient.getSecurityStatus(userId)).twofa_bound === true);
    } catch {
      // no banner without a status
    }
  }, [userId]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (!userId || !deviceInfo || registeredFor.current === userId) return;
    registeredFor.current = userId;
    const body = { machine_hash: deviceInfo.machineHash, os: deviceInfo.os, device_name: deviceInfo.deviceName };
    console.log("[AccountSection] registerDeviceSession:", body);
    apiClient
      .registerDeviceSession(userId, body)
      .then((answer) => {
        console.log("[AccountSection] device registered:", answer);
        void load();
      })
      .catch((e: unknown) => console.error("[AccountSection] registerDeviceSession failed:", e));
  }, [userId, deviceInfo, load]);

  return { account, sessions, logs, twofaBound, load };
}

/** Sets the avatar and keeps the signed-in user's record in step. */
export async function chooseAvatar(userId: string, url: string): Promise<void> {
  try {
    const answer = await apiClient.updateUserAvatar(userId, url);
    const { serverUser: user, serverToken, setServerAuth } = useAppStore.getState();
    if (user && serverToken) setServerAuth(serverToken, { ...user, avatar: answer?.avatar || url });
  } catch (e) {
    console.error("Failed to update avatar:", e);
  }
}

/** Sends a binding code; the error text, or null when it went. */
export async function sendBindCode(kind: ContactKind, target: string): Promise<string | null> {
  try {
    await apiClient.sendVerificationCode(target, kind);
    return null;
  } catch (e) {
    return errorTextOr(e, "发送验证码失败");
  }
}

/** Binds the phone or e-mail; the error text, or null on success. */
export async function bindContact(kind: ContactKind, userId: string, target: string, code: string): Promise<string | null> {
  try {
    if (kind === "phone") await apiClient.bindPhone(userId, target, code);
    else await apiClient.bindEmail(userId, target, code);
    return null;
  } catch (e) {
    return errorTextOr(e, BIND_TEXTS[kind].failure);
  }
}

/** Signs a device out; false when the service refused. */
export async function removeSession(userId: string, sessionId: string): Promise<boolean> {
  try {
    await apiClient.deleteSession(userId, sessionId);
    return true;
  } catch {
    return false;
  }
}

/** From the device menu: asks first; true when the device was signed out. */
export async function confirmRemoveSession(userId: string, s: LoginSession): Promise<boolean> {
  const ok = await confirmDialog({
    title: "删除设备",
    message: `确定要退出设备「${s.deviceName || s.device}」的登录吗？`,
    confirmText: "删除",
    danger: true,
  });
  return ok && removeSession(userId, s.id);
}

/** Two confirmations, then the account is deleted and the user signed out; true when it is gone. */
export async function deleteAccount(userId: string): Promise<boolean> {
  const first = await confirmDialog({ title: "注销账号", message: "确定要注销账号吗？此操作不可逆！", confirmText: "注销", danger: true });
  if (!first) return false;
  const second = await confirmDialog({ title: "再次确认", message: "再次确认：所有数据将被永久删除！", confirmText: "确认删除", danger: true });
  if (!second) return false;
  try {
    await apiClient.deleteAccount(userId);
    useAppStore.getState().logout();
    return true;
  } catch {
    showToast("注销账号失败", "error");
    return false;
  }
}
