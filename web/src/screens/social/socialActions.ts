// The social screens' calls and decisions. The friends page: both lists, a direct message with a friend,
// and removing, blocking and unblocking (the lists change only once the service agreed); finding someone
// and sending, cancelling and answering friend requests; the notifications; the support staff.
import { apiClient, type UserHit } from "../../api";
import { showToast } from "../../kit";
import { type AppNotification, type Conversation, useAppStore } from "../../store";
import {
  acceptedRequests,
  buildBlockedList,
  buildFriendList,
  sentRequestId,
  splitStaff,
  staffName,
  withNewConversations,
  type BlockedUser,
  type Friend,
  type StaffMember,
} from "./model";

const FAILED = "操作失败，请重试";

/** Both lists; either failing leaves only that side empty. */
export async function loadFriendLists(userId: string): Promise<{ friends: Friend[]; blocked: BlockedUser[] }> {
  const [f, b] = await Promise.all([
    apiClient.getFriends(userId).catch((e: unknown) => {
      console.error("[Friends] getFriends failed:", e);
      return [];
    }),
    apiClient.getBlockedUsers(userId).catch((e: unknown) => {
      console.error("[Friends] getBlockedUsers failed:", e);
      return [];
    }),
  ]);
  return { friends: buildFriendList(f), blocked: buildBlockedList(b) };
}

/** Opens the direct message with a friend and closes the settings; a failure is toasted. */
export async function openFriendDM(friend: Friend): Promise<void> {
  try {
    const answer = await apiClient.sendFriendDM(friend.userId);
    const dmId = typeof answer?.dm_id === "string" || typeof answer?.dm_id === "number" ? String(answer.dm_id) : "";
    if (!dmId) throw new Error("获取 DM 失败");
    const s = useAppStore.getState();
    s.setCurrentChannel(dmId);
    s.setDmMode(true);
    s.setUserSettingsOpen(false);
  } catch (e) {
    showToast(e instanceof Error && e.message ? e.message : "发送私信失败，请确认好友关系是否存在");
  }
}

/** Runs one list change; false (logged and toasted) when the service refused it. */
async function guarded(what: string, run: () => Promise<void>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (e) {
    console.error(`[Friends] ${what} failed:`, e);
    showToast(FAILED);
    return false;
  }
}

export function removeFriend(userId: string | undefined, friend: Friend): Promise<boolean> {
  return guarded("deleteFriend", async () => {
    if (friend.friendshipId && userId) await apiClient.deleteFriend(userId, friend.friendshipId);
    else if (friend.userId) await apiClient.deleteFriend(friend.userId);
    else throw new Error("no id to remove the friend by");
  });
}

export function blockFriend(userId: string, friend: Friend): Promise<boolean> {
  return guarded("blockUser", () => apiClient.blockUser(userId, friend.userId).then(() => undefined));
}

export function unblockUser(userId: string, user: BlockedUser): Promise<boolean> {
  return guarded("unblockUser", () => apiClient.unblockUser(userId, user.id).then(() => undefined));
}

export async function copyId(id: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(id);
  } catch {
    // Nothing to tell: the user sees the id on the card.
  }
}

/** Which of the requests sent from the add-friend dialog were accepted meanwhile; none when the service cannot say. */
export async function acceptedSentRequests(userId: string, sent: { id: string; userId: string }[]): Promise<Set<string>> {
  try {
    return acceptedRequests(await apiClient.getSentFriendRequests(userId), sent);
  } catch (e) {
    console.error("[AddFriend] getSentFriendRequests failed:", e);
    return new Set();
  }
}

// ---- finding someone and friend requests ----

export interface SentRequest {
  id: string;
  userId: string;
  username: string;
  avatar?: string;
  accepted?: boolean;
}

/** The first user the search finds, or the text to show. */
export async function findUser(text: string): Promise<{ hit: UserHit } | { error: string }> {
  try {
    const list = await apiClient.searchUsers(text);
    const first = Array.isArray(list) ? list[0] : undefined;
    return first ? { hit: first } : { error: "未找到该用户" };
  } catch (e) {
    console.error("[AddFriend] searchUsers failed:", e);
    return { error: "搜索失败，请重试" };
  }
}

/** Sends the request; the sent request as the dialog lists it. Throws what the service refused. */
export async function sendFriendRequest(hit: UserHit, message: string, sentAt: number): Promise<SentRequest> {
  const answer = await apiClient.sendFriendRequest(String(hit.id), message);
  return { id: sentRequestId(answer, sentAt), userId: String(hit.id), username: hit.username ?? "", avatar: hit.avatar ?? undefined };
}

/** false (logged) when the service refused. */
export async function cancelFriendRequest(requestId: string, userId: string): Promise<boolean> {
  try {
    await apiClient.cancelFriendRequest(requestId, userId);
    return true;
  } catch (e) {
    console.error("[AddFriend] cancelFriendRequest failed:", e);
    return false;
  }
}

/** New conversations (the accepted friend's) come in first; a failed reload leaves the list as it was. */
async function reloadDMs(userId: string): Promise<void> {
  try {
    const fresh = await apiClient.getDMs(userId);
    const s = useAppStore.getState();
    s.setDMChannels(withNewConversations(fresh, s.dmChannels));
  } catch (e) {
    console.error("[Notifications] getDMs failed:", e);
  }
}

/** Accepts or refuses; an accepted request brings its new conversation into the list. Throws a refusal. */
export async function answerFriendRequest(requestId: string, userId: string, accept: boolean): Promise<void> {
  if (accept) await apiClient.acceptFriendRequest(requestId, userId);
  else await apiClient.rejectFriendRequest(requestId, userId);
  if (accept) void reloadDMs(userId);
}

// ---- notifications ----

/** Gone here at once, whatever the service says. */
export function dropNotification(userId: string | null | undefined, id: AppNotification["id"]): void {
  if (userId) apiClient.deleteNotification(userId, String(id)).catch((e: unknown) => console.error("[Notifications] deleteNotification failed:", e));
  useAppStore.getState().removeNotification(id);
}

/** Cleared here whether or not the service cleared them. */
export async function clearNotifications(userId: string | null | undefined): Promise<void> {
  if (userId) {
    try {
      await apiClient.clearAllNotifications(userId);
    } catch (e) {
      console.error("[Notifications] clearAllNotifications failed:", e);
    }
  }
  useAppStore.getState().clearNotifications();
}

// ---- the support staff ----

/** The staff, people and bots apart; null (logged) when the list could not be loaded. */
export async function loadStaff(): Promise<{ humans: StaffMember[]; bots: StaffMember[] } | null> {
  try {
    return splitStaff(await apiClient.request("/api/staff"));
  } catch (e) {
    console.error("[Support] loading the staff failed:", e);
    return null;
  }
}

/** Opens the messages view on a conversation with the member: the one held, else a new one. */
export async function consult(member: StaffMember): Promise<void> {
  const s = useAppStore.getState();
  const userId = s.serverUser?.id;
  if (!userId) return;
  const held = s.dmChannels.find((c) => c.friendId === member.bot_id);
  if (held) {
    s.setDMChannels([held, ...s.dmChannels.filter((c) => c !== held)]);
    s.setCurrentChannel(held.id);
    s.setDmMode(true);
    s.setUserSettingsOpen(false);
    return;
  }
  try {
    const created = await apiClient.createDM(userId, [member.bot_id]);
    const id = created?.id;
    if (typeof id !== "string" && typeof id !== "number") throw new Error("no conversation id in the answer");
    const conversation: Conversation = {
      id: String(id),
      friendId: member.bot_id,
      friendName: staffName(member),
      avatar: member.avatar_url || undefined,
      lastMessageAt: Date.now(),
      unreadCount: 0,
      member_count: 2,
      creator_id: userId,
    };
    const now = useAppStore.getState();
    now.setDMChannels([conversation, ...now.dmChannels.filter((c) => c.id !== conversation.id)]);
    now.setCurrentChannel(conversation.id);
    now.setDmMode(true);
  } catch (e) {
    console.error("[Support] createDM failed:", e);
  } finally {
    useAppStore.getState().setUserSettingsOpen(false);
  }
}
