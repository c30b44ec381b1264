// The sign-in screens' calls and decisions: signing in (with a code to the phone, and a new device's
// verification), registering with an invite code, and what follows either: the session, the remembered
// sign-in, the experience total and the lists.
import { apiClient, type AuthSession, type DeviceChallenge, type LoginBody, type RegisterBody } from "../../api";
import { showToast } from "../../kit";
import { appWindow, getDeviceName, getMachineHash, getOS } from "../../native";
import { communityOf, errorTextOr } from "../../shared";
import { type Community, type ServerUser, useAppStore } from "../../store";
import { saveRememberedLogin } from "./credentialActions";
import { loginType, PHONE_PATTERN, validatePassword } from "./validatePassword";

export { loadRememberedLogin } from "./credentialActions";

// ---- what follows a sign-in or registration ----

/** Communities with their channels, all fetched at once. */
async function loadCommunities(userId: string): Promise<Community[]> {
  const s = useAppStore.getState();
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  s.setServerCommunities(communities);
  return Promise.all(
    communities.map(async (c): Promise<Community> => {
      const channels = await apiClient.getChannels(c.id);
      useAppStore.getState().setServerChannels(c.id, channels);
      return communityOf(c, channels);
    }),
  );
}

/**
 * Loads the signed-in user's experience, communities and conversations. `logFailures` is off for a
 * fresh registration, where empty lists are expected.
 */
export async function loadUserData(user: ServerUser, logFailures: boolean): Promise<void> {
  const s = useAppStore.getState();
  try {
    const xp = await apiClient.getUserXP(user.id);
    useAppStore.getState().setTotalExp(Number(xp?.exp ?? 0));
  } catch {
    if (logFailures) console.log("Failed to fetch XP, using default");
  }
  s.setServers([]);
  s.setServerCommunities([]);
  s.setDMChannels([]);
  try {
    useAppStore.getState().setServers(await loadCommunities(user.id));
  } catch (e) {
    if (logFailures) console.error("Failed to fetch communities:", e);
    useAppStore.getState().setServers([]);
  }
  try {
    useAppStore.getState().setDMChannels(await apiClient.getDMs(user.id));
  } catch (e) {
    if (logFailures) console.error("Failed to fetch DMs:", e);
  }
}

const PASSWORD_NOT_SAVED = "密码未能保存到系统钥匙环，下次登录需重新输入";

/** Remembers the sign-in; a password the keyring did not take is not passed over in silence. */
async function rememberLogin(login: { username: string; password: string } | null): Promise<void> {
  if (!(await saveRememberedLogin(login))) showToast(PASSWORD_NOT_SAVED, "error");
}

/**
 * Completes a sign-in: the token first, then the remembered login (not awaited), then the session,
 * after which the form is gone, then the lists.
 */
export async function completeSignIn(response: AuthSession, remembered: { username: string; password: string } | null): Promise<void> {
  apiClient.setToken(response.token);
  rememberLogin(remembered).catch(() => undefined);
  useAppStore.getState().setServerAuth(response.token, response.user);
  await loadUserData(response.user, true);
}

// ---- signing in ----

/** Sends a sign-in code to a registered phone; the text to show, or null when it went. */
export async function sendLoginCode(phone: string): Promise<string | null> {
  if (phone.trim() === "") return "请输入手机号";
  if (!PHONE_PATTERN.test(phone)) return "请输入正确的手机号";
  try {
    const answer = await apiClient.checkPhone(phone);
    if (answer?.registered === false) return "您的手机号还未注册，请先注册";
    await apiClient.sendVerificationCode(phone, "phone");
    return null;
  } catch (e) {
    return errorTextOr(e, "发送验证码失败");
  }
}

export type SignInWith = { tab: "account"; account: string; password: string } | { tab: "phone"; phone: string; code: string };

/** What is missing before a sign-in can be asked for; null when nothing is. */
export function signInProblem(w: SignInWith): string | null {
  if (w.tab === "account" && (w.account.trim() === "" || w.password.trim() === "")) return "请输入账户和密码";
  if (w.tab === "phone" && (w.phone.trim() === "" || w.code.trim() === "")) return "请输入手机号和验证码";
  return null;
}

/**
 * Signs in with this machine's hash, name and system (those that could be read; they are kept for the
 * device list): the session, or the challenge a new device must answer first.
 */
export async function signIn(w: SignInWith): Promise<AuthSession | DeviceChallenge> {
  const device = { machineHash: "", deviceName: "", os: "" };
  try {
    device.machineHash = await getMachineHash();
    device.deviceName = await getDeviceName();
    device.os = await getOS();
    useAppStore.getState().setDeviceInfo({ machineHash: device.machineHash, os: device.os, deviceName: device.deviceName });
  } catch {
    // signs in without the values not gathered
  }
  const body: LoginBody =
    w.tab === "account"
      ? { login_type: loginType(w.account), account: w.account, password: w.password }
      : { login_type: "phone", account: w.phone, code: w.code };
  if (device.machineHash) body.machine_hash = device.machineHash;
  if (device.deviceName) body.device_name = device.deviceName;
  if (device.os) body.device_os = device.os;
  return apiClient.login(body);
}

export async function sendDeviceCode(target: string, type: string): Promise<void> {
  await apiClient.sendVerificationCode(target, type);
}

export function verifyDevice(challengeToken: string, code: string, method: string): Promise<AuthSession> {
  return apiClient.verifyDevice(challengeToken, code, method);
}

// ---- registering ----

export type InviteCheck = { state: "undecided" | "valid" | "invalid"; message: string };

export async function checkInviteCode(code: string): Promise<InviteCheck> {
  try {
    const answer = await apiClient.validateInviteCode(code);
    return answer?.valid ? { state: "valid", message: "邀请码有效" } : { state: "invalid", message: answer?.message || "邀请码无效或已失效" };
  } catch {
    return { state: "invalid", message: "邀请码校验失败，请重试" };
  }
}

export async function sendRegisterCode(phone: string): Promise<void> {
  await apiClient.sendVerificationCode(phone, "phone");
}

export interface Registration {
  phone: string;
  code: string;
  password: string;
  confirm: string;
  inviteCode: string;
  inviteCheck: InviteCheck;
  terms: boolean;
}

/** The first thing wrong with the form, in the order the form reads; null when it may be sent. */
export function registrationProblem(r: Registration): string | null {
  const passwordProblem = validatePassword(r.password);
  if (r.phone.trim() === "") return "请输入手机号";
  if (r.code.trim() === "" || r.code.trim().length < 4) return "请输入完整的验证码";
  if (passwordProblem) return passwordProblem;
  if (r.password !== r.confirm) return "两次密码不一致";
  if (r.inviteCode === "") return "请输入邀请码";
  if (r.inviteCode.length !== 6) return "邀请码格式不正确";
  if (r.inviteCheck.state === "invalid") return r.inviteCheck.message || "邀请码无效或已失效";
  if (!r.terms) return "请同意服务条款";
  return null;
}

/** Registers with this machine's hash (when it can be read), then signs in and loads the lists. */
export async function register(r: Registration): Promise<void> {
  let machineHash = "";
  try {
    machineHash = await getMachineHash();
  } catch {
    // registers without it
  }
  const body: RegisterBody = { phone: r.phone.trim(), password: r.password, code: r.code, invite_code: r.inviteCode };
  if (machineHash) body.machine_hash = machineHash;
  const response = await apiClient.register(body);
  apiClient.setToken(response.token);
  useAppStore.getState().setServerAuth(response.token, response.user);
  await loadUserData(response.user, false);
}

// ---- the window ----

/** A press on a full-window screen's top strip moves the window. */
export function startWindowDrag(): void {
  appWindow.startDragging().catch((err: unknown) => console.error("Drag error:", err));
}
