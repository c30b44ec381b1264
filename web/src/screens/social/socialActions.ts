// The friends page at the service: both lists, a direct message with a friend, and removing, blocking
// and unblocking; the lists change only once the service agreed.
import { apiClient } from "../../api";
import { showToast } from "../../kit";
import { useAppStore } from "../../store";
import { acceptedRequests, buildBlockedList, buildFriendList, type BlockedUser, type Friend } from "./model";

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
