// The profile screens' calls and decisions: the profile (name, status, bio, avatar), and "我的账号" (the
// account, its login devices, security log and 2FA status, this machine's registration, the avatar,
// contact bindings, the password, removing a device and deleting the account).
import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../../api";
import { confirmDialog, showToast } from "../../kit";
import { serviceBaseUrl } from "../../native";
import { errorTextOr, idText, isRecord, textOf } from "../../shared";
import { type DeviceInfo, type UserStatus, useAppStore } from "../../store";
import { loginSession, onePerMachine, type LoginSession } from "./account/devices";
import { isUserStatus } from "./choices";

// ==== The profile ====

/** The avatar as the service keeps it: without the service's own address in front. */
export function relativeAvatarPath(address: string): string {
  return address.startsWith(serviceBaseUrl) ? address.slice(serviceBaseUrl.length) : address;
}

/** Gives the signed-in user in the store a new avatar (and name), keeping the session token. */
function updateSignedInUser(changes: { avatar: string; username?: string }): void {
  const { serverUser, serverToken, setServerAuth } = useAppStore.getState();
  if (!serverUser || !serverToken) return;
  setServerAuth(serverToken, { ...serverUser, ...changes });
}

/** The bio and status the service keeps; nothing when the profile could not be read. */
export async function loadProfile(userId: string): Promise<{ bio?: string; status?: UserStatus }> {
  try {
    const profile = await apiClient.getUserProfile(userId);
    return {
      ...(textOf(profile?.bio) !== "" ? { bio: textOf(profile.bio) } : {}),
      ...(isUserStatus(profile?.status) ? { status: profile.status } : {}),
    };
  } catch {
    return {};
  }
}

/** Sets the avatar from the profile page; the service's path for it, or undefined when it gave none. */
export async function setProfileAvatar(userId: string, url: string): Promise<string | undefined> {
  try {
    const answer = await apiClient.updateUserAvatar(userId, url);
    updateSignedInUser({ avatar: answer?.avatar || url });
    return answer?.avatar || undefined;
  } catch (e) {
    console.error("Failed to update avatar:", e);
    return undefined;
  }
}

/**
 * Saves the profile: the new avatar first (when one was chosen, by its path at the service), then name,
 * status and bio, then a heartbeat so the others see the status at once. Answers the avatar path the
 * service gave, if any; throws what the service refused.
 */
export async function saveProfile(
  userId: string,
  fields: { name: string; status: UserStatus; bio: string; avatar: string; newAvatar: string | null },
  onAvatarSaved: (serviceAvatar: string | undefined) => void,
): Promise<void> {
  let avatarPath = fields.avatar;
  if (fields.newAvatar) {
    avatarPath = relativeAvatarPath(fields.newAvatar);
    const answer = await apiClient.updateUserAvatar(userId, avatarPath);
    onAvatarSaved(answer?.avatar || undefined);
  }
  await apiClient.updateUserProfile(userId, { username: fields.name, status: fields.status, bio: fields.bio });
  // The new status reaches the others at once, not at the next regular heartbeat.
  await apiClient.heartbeat(userId, fields.status);
  useAppStore.getState().refreshMembers();
  updateSignedInUser({ username: fields.name, avatar: avatarPath || "" });
}

// ==== The account ====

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

// ==== Binding a phone or e-mail, and the password ====

export type ContactKind = "phone" | "email";

export interface BindFields {
  target: string;
  code: string;
  error: string;
}

export const EMPTY_BIND: BindFields = { target: "", code: "", error: "" };

export const BIND_TEXTS = {
  phone: { title: "绑定手机", label: "手机号", placeholder: "请输入手机号", minutes: "5", failure: "绑定手机失败" },
  email: { title: "绑定邮箱", label: "邮箱地址", placeholder: "请输入邮箱地址", minutes: "15", failure: "绑定邮箱失败" },
} as const;

/** Whether the field holds something a code may be sent to. */
export function canSendTo(kind: ContactKind, target: string): boolean {
  return kind === "phone" ? [...target].length === 11 : target.includes("@");
}

export interface Contact {
  hasPhone: boolean;
  hasEmail: boolean;
  phone: string;
  email: string;
}

const NO_CONTACT: Contact = { hasPhone: false, hasEmail: false, phone: "", email: "" };

function contactOf(raw: unknown): Contact {
  const r = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return { hasPhone: r.has_phone === true, hasEmail: r.has_email === true, phone: textOf(r.phone), email: textOf(r.email) };
}

/** The bound phone and e-mail; none when they could not be read. */
export function loadContact(userId: string): Promise<Contact> {
  return apiClient.getUserContact(userId).then(contactOf, () => NO_CONTACT);
}

/** Sends the reset code to the bound phone, else to the bound e-mail. */
export async function sendPasswordCode(userId: string, contact: Contact): Promise<void> {
  await apiClient.sendPasswordResetCode(userId, contact.hasPhone ? "phone" : "email");
}

/** Changes the password, proven by a code sent to the contact or by the current password. */
export async function changePassword(userId: string, proof: { code: string } | { oldPassword: string }, newPassword: string): Promise<void> {
  if ("code" in proof) await apiClient.changePassword(userId, proof.code, newPassword, true);
  else await apiClient.changePassword(userId, proof.oldPassword, newPassword, false);
}
