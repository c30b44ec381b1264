// Every endpoint of the community service that the pages use, as methods of one client. Ids in
// paths and values in queries are percent-encoded: real ids look the same on the wire, and an id
// holding "/" or "?" cannot reach another endpoint.
import { ApiCore, ApiError, enc, type ApiDeps } from "./client";
import { generateMessageId } from "./messageId";
import { uploadFile } from "./upload";
import type { ApiMention, ApiConversation, ApiSyncedMessage, ApiPolledMessage } from "./types";

type Json = any;

const body = (value: unknown): RequestInit => ({ body: JSON.stringify(value) });
const post = (value?: unknown): RequestInit => ({ method: "POST", ...(value === undefined ? {} : body(value)) });
const put = (value?: unknown): RequestInit => ({ method: "PUT", ...(value === undefined ? {} : body(value)) });
const del: RequestInit = { method: "DELETE" };

const isList = (v: unknown): v is Json[] => Array.isArray(v);
const dataOr = (answer: Json) => answer?.data ?? answer;

/** Timestamps come as milliseconds or as ISO text. */
function toMillis(v: unknown): number | undefined {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v !== "") {
    const n = /^\d+$/.test(v) ? Number(v) : Date.parse(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

function toMentions(list: unknown): ApiMention[] {
  if (!isList(list)) return [];
  return list.map((m: Json) => ({ userId: m?.user_id, name: m?.name, offset: m?.offset, length: m?.length }));
}

function groupName(entry: Json): string {
  return `群聊(${entry?.member_count ?? 2}人)`;
}

function conversationBase(e: Json): Omit<ApiConversation, "friendId" | "friendName" | "avatar"> {
  return {
    id: e.id,
    lastMessage: e.last_message,
    lastMessageAt: toMillis(e.last_message_at),
    unreadCount: e.unread_count ?? 0,
    creator_id: e.creator_id,
    member_count: e.member_count ?? 2,
  };
}

function listOf(answer: Json): Json[] {
  if (isList(answer)) return answer;
  if (isList(answer?.data)) return answer.data;
  return [];
}

function polled(list: unknown, userName: string): ApiPolledMessage[] {
  if (!isList(list)) return [];
  return list.map((m: Json) => ({
    id: m.id,
    senderId: m.sender_id,
    senderName: m.sender_name || (m.sender_type === "bot" ? "Bot" : userName),
    content: m.content,
    timestamp: toMillis(m.timestamp ?? m.created_at) ?? 0,
    senderType: m.sender_type,
  }));
}

export interface OutgoingMessage {
  channelId: string;
  id?: string;
  content: string;
  senderId: string;
  senderName?: string;
  senderType?: string;
  quotedId?: string | null;
  mentionedIds?: string[];
  mentions?: ApiMention[];
}

export class ApiClient extends ApiCore {
  constructor(deps: ApiDeps) {
    super(deps);
  }

  generateMessageId(): string {
    return generateMessageId();
  }

  uploadFile(file: File, token?: string | null): Promise<string | null> {
    return uploadFile(this.deps, file, token);
  }

  // ---- sign-in and registration --------------------------------------------------------------
  register(payload: Json) { return this.request("/api/auth/register", post(payload)); }
  checkPhone(phone: string) { return this.request(`/api/auth/phone/check?phone=${enc(phone)}`); }
  validateInviteCode(code: string) { return this.request(`/api/auth/invite/validate?code=${enc(code)}`); }
  login(payload: Json) { return this.request("/api/auth/login", post(payload)); }
  verifyDevice(challengeToken: string, code: string, method: string) {
    return this.request("/api/auth/verify-device", post({ challenge_token: challengeToken, code, method }));
  }
  sendVerificationCode(target: string | null, type: string) {
    return this.request("/api/auth/verification/send", post({ target, verification_type: type }));
  }
  verifyCode(target: string, type: string, code: string) {
    return this.request("/api/auth/verification/verify", post({ target, verification_type: type, code }));
  }

  // ---- account and security -------------------------------------------------------------------
  private user(userId: string, rest: string) { return `/api/users/${enc(userId)}${rest}`; }
  getSecurityStatus(userId: string) { return this.request(this.user(userId, "/security-status")); }
  getAccountInfo(userId: string) { return this.request(this.user(userId, "/account")); }
  deleteAccount(userId: string) { return this.request(this.user(userId, "/account"), del); }
  getUserContact(userId: string) { return this.request(this.user(userId, "/contact")); }
  bindPhone(userId: string, phone: string, code: string) { return this.request(this.user(userId, "/phone"), put({ phone, code })); }
  bindEmail(userId: string, email: string, code: string) { return this.request(this.user(userId, "/email"), put({ email, code })); }
  changePassword(userId: string, secret: string, newPassword: string, byCode = false) {
    const payload = byCode ? { new_password: newPassword, code: secret } : { new_password: newPassword, old_password: secret };
    return this.request(this.user(userId, "/password"), put(payload));
  }
  sendPasswordResetCode(userId: string, method: string) {
    return this.request(this.user(userId, `/password/reset-code?method=${enc(method)}`), post());
  }
  getLoginSessions(userId: string) { return this.request(this.user(userId, "/devices")); }
  deleteSession(userId: string, sessionId: string) { return this.request(this.user(userId, `/devices/${enc(sessionId)}`), del); }
  registerDeviceSession(userId: string, payload: Json) { return this.request(this.user(userId, "/sessions"), post(payload)); }
  logoutAllSessions(userId: string) { return this.request(this.user(userId, "/sessions"), del); }
  getSecurityLogs(userId: string) { return this.request(this.user(userId, "/security-logs")); }

  // ---- profile, experience and presence -------------------------------------------------------
  getUserXP(userId: string) { return this.request(this.user(userId, "/xp")); }
  addXP(userId: string, amount: number) { return this.request(this.user(userId, "/xp"), put({ amount })); }
  updateUserAvatar(userId: string, avatar: string) { return this.request(this.user(userId, "/avatar"), put({ avatar })); }
  getUserProfile(userId: string) { return this.request(this.user(userId, "/profile")); }
  updateUserProfile(userId: string, payload: Json) { return this.request(this.user(userId, "/profile"), put(payload)); }
  heartbeat(userId: string, status = "online") {
    return this.request("/api/online-status/heartbeat", post({ user_id: userId, status }));
  }
  getOnlineStatus(userId: string) { return this.request(`/api/online-status/${enc(userId)}`); }
  async batchGetOnlineStatus(userIds: string[], botIds: string[] = []): Promise<Record<string, string>> {
    const answer = await this.request("/api/online-status/batch", post({ user_ids: userIds, bot_ids: botIds }));
    return answer?.data ?? {};
  }
  syncBotStatus(machineHash: string, uid: string, botIds: string[], deviceName?: string) {
    const payload: Json = { machine_hash: machineHash, uid, bot_ids: botIds };
    if (deviceName !== undefined) payload.device_name = deviceName;
    return this.request("/api/bot/sync", post(payload));
  }
  botHeartbeat(machineHash: string, uid: string) { return this.request("/api/bot/heartbeat", post({ machine_hash: machineHash, uid })); }
  botOffline(machineHash: string, uid: string) { return this.request("/api/bot/offline", post({ machine_hash: machineHash, uid })); }
  migrateBotDevice(uid: string, newDeviceId: string, botIds: string[]) {
    return this.request("/api/user/bots/migrate-device", post({ uid, new_device_id: newDeviceId, bot_ids: botIds }));
  }

  // ---- communities ----------------------------------------------------------------------------
  private community(id: string, rest = "") { return `/api/communities/${enc(id)}${rest}`; }
  getCommunities() { return this.request("/api/communities"); }
  getGuildsForUser(userId: string) { return this.request(`/api/guilds/user/${enc(userId)}`); }
  async getCommunitiesWithPermission(userId?: string | null): Promise<Json[]> {
    const guilds: Json[] = userId ? listOf(await this.getGuildsForUser(userId)) : [];
    const communities = listOf(await this.getCommunities());
    return communities.map((c: Json) => {
      const g = guilds.find((x: Json) => String(x?.id) === String(c.id));
      const owner = userId != null && String(c.owner_id) === String(userId);
      return {
        ...c,
        role: g?.role ?? (owner ? "owner" : "member"),
        permission_level: g?.permission_level ?? (owner ? 5 : 2),
      };
    });
  }
  createCommunity(name: string, avatar: string, ownerId: string) {
    return this.request("/api/communities", post({ name, avatar, owner_id: ownerId }));
  }
  updateCommunity(communityId: string, payload: Json) { return this.request(this.community(communityId), put(payload)); }
  deleteCommunity(communityId: string) { return this.request(this.community(communityId), del); }
  leaveCommunity(communityId: string, userId: string) { return this.request(this.community(communityId, `/members/${enc(userId)}`), del); }
  reorderCommunities(items: { id: string; sort_order: number }[]) { return this.request("/api/communities/reorder", put({ items })); }
  getCommunityMembers(communityId: string) { return this.request(this.community(communityId, "/members")); }
  async getMembers(communityId: string) { return (await this.getCommunityMembers(communityId))?.data; }
  inviteMember(communityId: string, username: string) { return this.request(this.community(communityId, "/invite"), post({ username })); }
  removeMember(communityId: string, memberId: string) { return this.request(this.community(communityId, `/members/${enc(memberId)}`), del); }
  updateMemberRole(communityId: string, memberId: string, role: string) {
    return this.request(this.community(communityId, `/members/${enc(memberId)}/role`), put({ role }));
  }
  async getCommunityBots(communityId: string) { return (await this.request(this.community(communityId, "/bots")))?.data; }
  addBotToCommunity(communityId: string, botId: string, channelIds: string[] = []) {
    const payload: Json = { bot_id: botId };
    if (channelIds.length > 0) payload.channel_ids = channelIds;
    return this.request(this.community(communityId, "/bots"), post(payload));
  }
  removeBotFromCommunity(communityId: string, botId: string) { return this.request(this.community(communityId, `/bots/${enc(botId)}`), del); }
  transferCommunity(communityId: string, targetUserId: string) {
    return this.request(this.community(communityId, "/transfer"), post({ target_user_id: targetUserId }));
  }

  // ---- identity groups and member permissions -------------------------------------------------
  async getIdentityGroups(communityId: string) { return (await this.request(this.community(communityId, "/identity-groups")))?.data ?? []; }
  async createIdentityGroup(communityId: string, payload: Json) {
    return (await this.request(this.community(communityId, "/identity-groups"), post(payload)))?.data;
  }
  async updateIdentityGroup(communityId: string, groupId: string, payload: Json) {
    return (await this.request(this.community(communityId, `/identity-groups/${enc(groupId)}`), put(payload)))?.data;
  }
  deleteIdentityGroup(communityId: string, groupId: string) {
    return this.request(this.community(communityId, `/identity-groups/${enc(groupId)}`), del);
  }
  reorderIdentityGroups(communityId: string, groupIds: string[]) {
    return this.request(this.community(communityId, "/identity-groups/reorder"), put({ group_ids: groupIds }));
  }
  updateMemberPermission(communityId: string, memberId: string, level: number) {
    return this.request(this.community(communityId, `/members/${enc(memberId)}/permission`), put({ permission_level: level }));
  }
  updateMemberIdentityGroup(communityId: string, memberId: string, groupId: string | null) {
    return this.request(this.community(communityId, `/members/${enc(memberId)}/identity-group`), put({ identity_group_id: groupId }));
  }

  // ---- categories and channels ----------------------------------------------------------------
  private channel(id: string, rest = "") { return `/api/channels/${enc(id)}${rest}`; }
  async getCategories(communityId: string): Promise<Json[]> {
    const answer = await this.request(this.community(communityId, "/categories"));
    if (isList(answer)) return answer;
    if (isList(answer?.data)) return answer.data;
    if (isList(answer?.data?.categories)) return answer.data.categories;
    console.warn("[getCategories] Unexpected response format:", JSON.stringify(answer).slice(0, 200));
    return [];
  }
  async createCategory(communityId: string, name: string) {
    return dataOr(await this.request("/api/categories", post({ community_id: communityId, name })));
  }
  async updateCategory(categoryId: string, payload: Json) {
    return dataOr(await this.request(`/api/categories/${enc(categoryId)}`, put(payload)));
  }
  deleteCategory(categoryId: string) { return this.request(`/api/categories/${enc(categoryId)}`, del); }
  async getChannels(communityId: string): Promise<Json[]> {
    return listOf(await this.request(this.community(communityId, "/channels")));
  }
  async createChannel(communityId: string, name: string, type: string, categoryId: string | null) {
    return dataOr(await this.request("/api/channels", post({ name, community_id: communityId, type, category_id: categoryId })));
  }
  async updateChannel(channelId: string, payload: Json) { return dataOr(await this.request(this.channel(channelId), put(payload))); }
  deleteChannel(channelId: string) { return this.request(this.channel(channelId), del); }
  async getChannelMembers(channelId: string): Promise<Json[]> {
    return (await this.request(this.channel(channelId, "/members")))?.data ?? [];
  }
  addChannelMembers(channelId: string, payload: Json) { return this.request(this.channel(channelId, "/members"), post(payload)); }
  checkChannelMembers(channelId: string, { user_ids = [], bot_ids = [] }: { user_ids?: string[]; bot_ids?: string[] }) {
    const q: string[] = [];
    if (user_ids.length > 0) q.push(`user_ids=${enc(user_ids.join(","))}`);
    if (bot_ids.length > 0) q.push(`bot_ids=${enc(bot_ids.join(","))}`);
    return this.request(this.channel(channelId, `/members/check${q.length ? `?${q.join("&")}` : ""}`));
  }
  removeChannelMember(channelId: string, memberId: string) { return this.request(this.channel(channelId, `/members/${enc(memberId)}`), del); }
  async updateChannelReadStatus(channelId: string, lastMessageId: string): Promise<void> {
    await this.request(this.channel(channelId, "/read-status"), put({ last_read_msg_id: lastMessageId }));
  }
  async getChannelUnreadBatch(channelIds: string[]): Promise<Record<string, number>> {
    if (channelIds.length === 0) return {};
    // Each id is encoded; the commas between them stay as they are.
    const answer = await this.request(`/api/channels/unread-batch?channel_ids=${channelIds.map(enc).join(",")}`);
    const map = dataOr(answer) ?? {};
    const out: Record<string, number> = {};
    for (const [id, n] of Object.entries(map)) {
      const v = Number(n);
      out[id] = Number.isNaN(v) ? 0 : v;
    }
    return out;
  }

  // ---- messages -------------------------------------------------------------------------------
  async syncMessages({ channel_id, limit, before }: { channel_id: string; limit?: number; before?: string }): Promise<{ messages: ApiSyncedMessage[]; has_more: boolean }> {
    let q = `channel_id=${enc(channel_id)}`;
    if (limit !== undefined && limit !== null) q += `&limit=${enc(String(limit))}`;
    if (before) q += `&before=${enc(before)}`;
    const answer = await this.request(`/api/messages/sync?${q}`);
    const messages = (isList(answer?.messages) ? answer.messages : []).map((m: Json) => ({
      id: m.id,
      senderId: m.senderId,
      senderName: m.senderName,
      senderAvatar: m.senderAvatar,
      senderType: m.senderType,
      content: m.content,
      timestamp: m.timestamp,
      quotedId: m.quotedId,
      mentionedIds: m.mentionedIds,
      userXp: m.userXp,
      mentions: toMentions(m.mentions),
    }));
    return { messages, has_more: Boolean(answer?.has_more) };
  }
  sendMessage(message: OutgoingMessage) {
    const mentions = message.mentions && message.mentions.length > 0
      ? message.mentions.map((m) => ({ user_id: m.userId, name: m.name, offset: m.offset, length: m.length }))
      : null;
    return this.request(this.channel(message.channelId, "/messages"), post({
      id: message.id,
      content: message.content,
      sender_id: message.senderId,
      sender_name: message.senderName,
      sender_type: message.senderType ?? "user",
      quoted_id: message.quotedId,
      mentioned_ids: message.mentionedIds ?? [],
      mentions,
    }));
  }
  deleteMessage(channelId: string, messageId: string) { return this.request(this.channel(channelId, `/messages/${enc(messageId)}`), del); }
  togglePinMessage(channelId: string, messageId: string) { return this.request(this.channel(channelId, `/messages/${enc(messageId)}/pin`), put()); }
  clearChannelMessages(channelId: string) { return this.request(this.channel(channelId, "/messages"), del); }
  async getMessages(channelId: string, userId?: string): Promise<ApiPolledMessage[]> {
    const q = userId ? `?user_id=${enc(userId)}` : "";
    return polled((await this.request(this.channel(channelId, `/messages${q}`)))?.data, "用户");
  }
  async pollMessages(channelId: string): Promise<{ messages: ApiPolledMessage[]; count: number }> {
    const answer = await this.request(`/api/poll?channel_id=${enc(channelId)}`);
    return { messages: polled(answer?.messages, "User"), count: answer?.count ?? 0 };
  }

  // ---- direct messages and group chats --------------------------------------------------------
  private dm(id: string, rest = "") { return `/api/dm/${enc(id)}${rest}`; }
  async getDMs(userId: string): Promise<ApiConversation[]> {
    const answer = await this.request(`/api/dm/list?user_id=${enc(userId)}`);
    return listOf(answer).map((e: Json) => ({
      ...conversationBase(e),
      friendId: e.peer_id ?? e.friendId ?? e.id,
      friendName: e.display_name || e.name || ((e.member_count ?? 2) > 2 ? groupName(e) : "未命名"),
      avatar: e.display_avatar,
    }));
  }
  async createDM(initiatorId: string, participantIds: string[], name?: string, type = "dm") {
    const payload: Json = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: type };
    if (name) payload.name = name;
    return dataOr(await this.request("/api/dm", post(payload)));
  }
  async sendFriendDM(friendId: string) { return dataOr(await this.request("/api/friends/dm", post({ friend_id: friendId }))); }
  async getGroups(userId: string): Promise<ApiConversation[]> {
    const answer = await this.request(`/api/groups?user_id=${enc(userId)}`);
    return listOf(answer).map((e: Json) => ({
      ...conversationBase(e),
      friendId: e.id,
      friendName: e.name || groupName(e),
      avatar: e.avatar,
    }));
  }
  async createGroup(initiatorId: string, participantIds: string[], name?: string) {
    const payload: Json = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: "group" };
    if (name) payload.name = name;
    return dataOr(await this.request("/api/dm", post(payload)));
  }
  async renameGroup(groupId: string, name: string): Promise<void> { await this.request(`/api/groups/${enc(groupId)}`, put({ name })); }
  async leaveGroup(groupId: string): Promise<void> { await this.request(`/api/groups/${enc(groupId)}/leave`, del); }
  async dissolveGroup(groupId: string): Promise<void> { await this.request(`/api/groups/${enc(groupId)}/dissolve`, del); }
  async getDmChannelMembers(dmId: string): Promise<Json[]> {
    const v = dataOr(await this.request(this.dm(dmId, "/members")));
    if (isList(v?.members)) return v.members;
    if (isList(v)) return v;
    return [];
  }
  async addDmMember(dmId: string, participantIds: string[]): Promise<void> {
    await this.request(this.dm(dmId, "/members"), post({ participant_ids: participantIds }));
  }
  async removeDmMember(dmId: string, memberId: string): Promise<void> { await this.request(this.dm(dmId, `/members/${enc(memberId)}`), del); }
  async leaveDmChannel(dmId: string): Promise<void> { await this.request(this.dm(dmId, "/leave"), del); }
  async dissolveDmChannel(dmId: string): Promise<void> { await this.request(this.dm(dmId, "/dissolve"), del); }
  async transferDmChannel(dmId: string, newOwnerId: string): Promise<void> {
    await this.request(this.dm(dmId, "/transfer"), post({ new_owner_id: newOwnerId }));
  }
  async updateReadStatus(dmId: string, lastMessageId: string): Promise<void> {
    await this.request(this.dm(dmId, "/read-status"), put({ last_read_msg_id: lastMessageId }));
  }
  async getUnreadCount(dmId: string, userId: string) {
    return dataOr(await this.request(this.dm(dmId, `/unread?user_id=${enc(userId)}`))) ?? { unread_count: 0 };
  }

  // ---- friends, blocking and notifications ----------------------------------------------------
  async getFriends(userId: string): Promise<Json[]> {
    const answer = await this.request(this.user(userId, "/friends"));
    if (isList(answer)) return answer;
    if (isList(answer?.data)) return answer.data;
    if (isList(answer?.friends)) return answer.friends;
    return [];
  }
  addFriend(userId: string) { return this.request("/api/friends", post({ userId })); }
  /** With a friendship id, `id` is the signed-in user; without, it is the friend (the token names the caller). */
  deleteFriend(id: string, friendshipId?: string) {
    const path = friendshipId ? `/api/friends/${enc(id)}/${enc(friendshipId)}` : `/api/friends/by_token/${enc(id)}`;
    return this.request(path, del);
  }
  sendFriendRequest(toUserId: string, message: string) { return this.request("/api/friend-requests", post({ to_user_id: toUserId, message })); }
  cancelFriendRequest(requestId: string, fromUid: string) {
    return this.request(`/api/friend-requests/${enc(requestId)}?from_uid=${enc(fromUid)}`, del);
  }
  acceptFriendRequest(requestId: string, userId: string) {
    return this.request(`/api/friends/${enc(userId)}/${enc(requestId)}/accept`, put());
  }
  rejectFriendRequest(requestId: string, uid: string) { return this.request("/api/friend-requests/reject", put({ request_id: requestId, uid })); }
  getSentFriendRequests(userId: string) { return this.request(`/api/friend-requests/sent/${enc(userId)}`); }
  getReceivedFriendRequests(userId: string) { return this.request(`/api/friend-requests/received/${enc(userId)}`); }
  blockUser(userId: string, blockedUserId: string) {
    return this.request("/api/blocked-users", post({ user_id: userId, blocked_user_id: blockedUserId }));
  }
  unblockUser(userId: string, blockedUserId: string) {
    return this.request(`/api/blocked-users/${enc(blockedUserId)}?user_id=${enc(userId)}`, del);
  }
  checkBlocked(userId: string, blockedUserId: string) {
    return this.request(`/api/blocked-users/check?user_id=${enc(userId)}&blocked_user_id=${enc(blockedUserId)}`);
  }
  getBlockedUsers(userId: string) { return this.request(`/api/blocked-users/${enc(userId)}`); }
  searchUsers(text: string) { return this.request(`/api/users/search?q=${enc(text)}`); }
  getNotifications(userId: string) { return this.request(`/api/notifications/${enc(userId)}`); }
  markNotificationAsRead(userId: string, id: string) { return this.request(`/api/notifications/${enc(userId)}/${enc(id)}`, put()); }
  markAllNotificationsAsRead(userId: string) { return this.request(`/api/notifications/${enc(userId)}/read-all`, put()); }
  deleteNotification(userId: string, id: string) { return this.request(`/api/notifications/${enc(userId)}/${enc(id)}`, del); }
  clearAllNotifications(userId: string) { return this.request(`/api/notifications/${enc(userId)}`, del); }

  // ---- media, templates and knowledge ---------------------------------------------------------
  /** A multipart upload without the bearer header and without the 30 s abort. */
  async uploadAvatar(file: File): Promise<{ url: string }> {
    const form = new FormData();
    form.append("file", file);
    const res = await this.deps.fetch(`${this.baseUrl}/api/upload/avatar`, { method: "POST", body: form });
    if (!res.ok) throw new ApiError("Upload failed", res.status);
    return res.json();
  }
  uploadBotAvatar(file: File): Promise<{ url: string }> { return this.uploadAvatar(file); }
  getTeamAvatars() { return this.request("/api/upload/team_avatars"); }
  getBotAvatars() { return this.request("/api/avatar-templates"); }
  getBotTemplates(category?: string) {
    return this.request(`/api/bot-templates${category ? `?category=${enc(category)}` : ""}`);
  }
  async getBotTemplateCategories(): Promise<Json[]> { return (await this.request("/api/bot-templates/categories"))?.categories ?? []; }
  async getKnowledgeCategories(): Promise<Json[]> { return (await this.request("/api/corvel/knowledge/categories"))?.data ?? []; }
  async getKnowledgeDocs(category: string): Promise<Json[]> {
    return (await this.request(`/api/corvel/knowledge?category=${enc(category)}`))?.data ?? [];
  }
  async getKnowledgeDoc(category: string, code: string) {
    return (await this.request(`/api/corvel/knowledge/${enc(category)}/${enc(code)}`))?.data;
  }

  // ---- bots and agent bindings ----------------------------------------------------------------
  getBots(uid: string, machineHash?: string) {
    const q = machineHash ? `&machine_hash=${enc(machineHash)}` : "";
    return this.request(`/api/user/bots?uid=${enc(uid)}${q}`);
  }
  async getAllBots(uid: string): Promise<Json[]> {
    const answer = await this.getBots(uid);
    const devices: Json[] = isList(answer?.devices) ? answer.devices : [];
    return devices.flatMap((d) => (isList(d?.bots) ? d.bots : []));
  }
  createBot(payload: Json) { return this.request("/api/user/bots", post(payload)); }
  updateBot(botId: string, payload: Json) { return this.request(`/api/user/bots/${enc(botId)}`, put(payload)); }
  async resetBotToken(botId: string) {
    const answer = await this.request(`/api/user/bots/${enc(botId)}/token`, put());
    return answer?.token ?? answer;
  }
  deleteBot(botId: string) { return this.request(`/api/user/bots/${enc(botId)}`, del); }
  getOpenClawAgents(machineHash?: string) {
    return this.request(`/api/openclaw-agents${machineHash ? `?machine_hash=${enc(machineHash)}` : ""}`);
  }
  bindOpenClawAgent(payload: Json) { return this.request("/api/openclaw-agents/bind", post(payload)); }
  async getBatchBotBindings(botIds: string[], machineHash?: string) {
    const payload: Json = { bot_ids: botIds };
    if (machineHash) payload.machine_hash = machineHash;
    return dataOr(await this.request("/api/openclaw-agents/bots/bindings", post(payload)));
  }
  getBotAgentBinding(botId: string, machineHash?: string) {
    const q = machineHash ? `?machine_hash=${enc(machineHash)}` : "";
    return this.request(`/api/openclaw-agents/bot/${enc(botId)}${q}`);
  }

  // ---- official accounts, model catalogue and health ------------------------------------------
  async getMpAccounts(uid: string): Promise<Json[]> { return (await this.request(`/api/mp/accounts?uid=${enc(uid)}`))?.items ?? []; }
  createMpAccount(payload: Json) { return this.request("/api/mp/accounts", post(payload)); }
  deleteMpAccount(slug: string) { return this.request(`/api/mp/accounts/${enc(slug)}`, del); }
  async getAiProviders(): Promise<Json[]> { return (await this.request("/api/ai/providers"))?.providers ?? []; }
  health() { return this.request("/health"); }

  // ---- the native side and the local gateway --------------------------------------------------
  listLocalAgents() { return this.deps.invoke<Json[]>("list_agents"); }
  saveWecomAccounts(accounts: Json[]) { return this.deps.invoke("save_wecom_accounts", { accounts }); }
  getWecomAccounts() { return this.deps.invoke<Json[]>("get_wecom_accounts"); }
  getWecomStatus() { return this.deps.invoke("get_wecom_status"); }
  async getOpenClawAgentFiles(agentId: string): Promise<{ identity: string; soul: string }> {
    const id = agentId.replace(/^openclaw\//, "");
    const [identity, soul] = await Promise.all([
      this.deps.invoke<string>("read_openclaw_agent_file", { agentId: id, fileType: "identity" }),
      this.deps.invoke<string>("read_openclaw_agent_file", { agentId: id, fileType: "soul" }),
    ]);
    return { identity, soul };
  }
  async updateOpenClawAgentFile(agentId: string, fileType: string, content: string): Promise<{ ok: true }> {
    await this.deps.invoke("write_openclaw_agent_file", { agentId: agentId.replace(/^openclaw\//, ""), fileType, content });
    return { ok: true };
  }
  async chatWithGateway(model: string, dmId: string, content: string): Promise<string> {
    const res = await this.deps.webFetch("http://127.0.0.1:18789/v1/chat/completions", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.deps.gatewayToken()}` },
      body: JSON.stringify({ model, messages: [{ role: "user", content }], user: `dm-${dmId}` }),
    });
    if (!res.ok) throw new Error(`Gateway error: ${res.status}`);
    const answer = await res.json();
    return answer?.choices?.[0]?.message?.content ?? "";
  }
}
