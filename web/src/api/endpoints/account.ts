import { enc } from "../client";
import type { DeviceSessionBody, ProfileBody, UserProfile, XpAnswer } from "../types";
import { del, post, prop, put, userPath, type CoreClass } from "./common";

/** The account, its security and sessions, the profile, experience and presence. */
export function AccountEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    getSecurityStatus(userId: string) {
      return this.request(userPath(userId, "/security-status"));
    }
    getAccountInfo(userId: string) {
      return this.request(userPath(userId, "/account"));
    }
    deleteAccount(userId: string) {
      return this.request(userPath(userId, "/account"), del);
    }
    getUserContact(userId: string) {
      return this.request(userPath(userId, "/contact"));
    }
    bindPhone(userId: string, phone: string, code: string) {
      return this.request(userPath(userId, "/phone"), put({ phone, code }));
    }
    bindEmail(userId: string, email: string, code: string) {
      return this.request(userPath(userId, "/email"), put({ email, code }));
    }
    changePassword(userId: string, secret: string, newPassword: string, byCode = false) {
      const payload = byCode ? { new_password: newPassword, code: secret } : { new_password: newPassword, old_password: secret };
      return this.request(userPath(userId, "/password"), put(payload));
    }
    sendPasswordResetCode(userId: string, method: string) {
      return this.request(userPath(userId, `/password/reset-code?method=${enc(method)}`), post());
    }
    getLoginSessions(userId: string) {
      return this.request(userPath(userId, "/devices")) as Promise<{ sessions?: unknown[]; [key: string]: unknown }>;
    }
    deleteSession(userId: string, sessionId: string) {
      return this.request(userPath(userId, `/devices/${enc(sessionId)}`), del);
    }
    registerDeviceSession(userId: string, payload: DeviceSessionBody) {
      return this.request(userPath(userId, "/sessions"), post(payload));
    }
    logoutAllSessions(userId: string) {
      return this.request(userPath(userId, "/sessions"), del);
    }
    getSecurityLogs(userId: string) {
      return this.request(userPath(userId, "/security-logs")) as Promise<{ logs?: unknown[] }>;
    }

    getUserXP(userId: string) {
      return this.request(userPath(userId, "/xp")) as Promise<XpAnswer>;
    }
    addXP(userId: string, amount: number) {
      return this.request(userPath(userId, "/xp"), put({ amount }));
    }
    updateUserAvatar(userId: string, avatar: string) {
      return this.request(userPath(userId, "/avatar"), put({ avatar })) as Promise<{ avatar?: string }>;
    }
    getUserProfile(userId: string) {
      return this.request(userPath(userId, "/profile")) as Promise<UserProfile>;
    }
    updateUserProfile(userId: string, payload: ProfileBody) {
      return this.request(userPath(userId, "/profile"), put(payload));
    }
    heartbeat(userId: string, status = "online") {
      return this.request("/api/online-status/heartbeat", post({ user_id: userId, status }));
    }
    getOnlineStatus(userId: string) {
      return this.request(`/api/online-status/${enc(userId)}`);
    }
    async batchGetOnlineStatus(userIds: string[], botIds: string[] = []): Promise<Record<string, string>> {
      const answer = await this.request("/api/online-status/batch", post({ user_ids: userIds, bot_ids: botIds }));
      return (prop(answer, "data") ?? {}) as Record<string, string>;
    }
    syncBotStatus(machineHash: string, uid: string, botIds: string[], deviceName?: string) {
      const payload: Record<string, unknown> = { machine_hash: machineHash, uid, bot_ids: botIds };
      if (deviceName !== undefined) payload.device_name = deviceName;
      return this.request("/api/bot/sync", post(payload));
    }
    botHeartbeat(machineHash: string, uid: string) {
      return this.request("/api/bot/heartbeat", post({ machine_hash: machineHash, uid }));
    }
    /** `session`: sent as that session (the person signing out) rather than the one held now. */
    botOffline(machineHash: string, uid: string, session?: string) {
      const init = post({ machine_hash: machineHash, uid });
      return session === undefined ? this.request("/api/bot/offline", init) : this.requestAs(session, "/api/bot/offline", init);
    }
    migrateBotDevice(uid: string, newDeviceId: string, botIds: string[]) {
      return this.request("/api/user/bots/migrate-device", post({ uid, new_device_id: newDeviceId, bot_ids: botIds }));
    }
  };
}
