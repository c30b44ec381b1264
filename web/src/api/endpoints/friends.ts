import { enc } from "../client";
import type { UserHit, WireFriend, WireNotification } from "../types";
import { del, isList, post, prop, put, userPath, type CoreClass } from "./common";

/** Friends and friend requests, blocking, user search and notifications. */
export function FriendEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    async getFriends(userId: string): Promise<WireFriend[]> {
      const answer = await this.request(userPath(userId, "/friends"));
      if (isList(answer)) return answer as WireFriend[];
      for (const key of ["data", "friends"]) {
        const list = prop(answer, key);
        if (isList(list)) return list as WireFriend[];
      }
      return [];
    }
    addFriend(userId: string) {
      return this.request("/api/friends", post({ userId }));
    }
    /** With a friendship id, `id` is the signed-in user; without, it is the friend (the token names the caller). */
    deleteFriend(id: string, friendshipId?: string) {
      const path = friendshipId ? `/api/friends/${enc(id)}/${enc(friendshipId)}` : `/api/friends/by_token/${enc(id)}`;
      return this.request(path, del);
    }
    sendFriendRequest(toUserId: string, message: string) {
      return this.request("/api/friend-requests", post({ to_user_id: toUserId, message }));
    }
    cancelFriendRequest(requestId: string, fromUid: string) {
      return this.request(`/api/friend-requests/${enc(requestId)}?from_uid=${enc(fromUid)}`, del);
    }
    acceptFriendRequest(requestId: string, userId: string) {
      return this.request(`/api/friends/${enc(userId)}/${enc(requestId)}/accept`, put());
    }
    rejectFriendRequest(requestId: string, uid: string) {
      return this.request("/api/friend-requests/reject", put({ request_id: requestId, uid }));
    }
    getSentFriendRequests(userId: string) {
      return this.request(`/api/friend-requests/sent/${enc(userId)}`);
    }
    getReceivedFriendRequests(userId: string) {
      return this.request(`/api/friend-requests/received/${enc(userId)}`);
    }
    blockUser(userId: string, blockedUserId: string) {
      return this.request("/api/blocked-users", post({ user_id: userId, blocked_user_id: blockedUserId }));
    }
    unblockUser(userId: string, blockedUserId: string) {
      return this.request(`/api/blocked-users/${enc(blockedUserId)}?user_id=${enc(userId)}`, del);
    }
    checkBlocked(userId: string, blockedUserId: string) {
      return this.request(`/api/blocked-users/check?user_id=${enc(userId)}&blocked_user_id=${enc(blockedUserId)}`);
    }
    getBlockedUsers(userId: string) {
      return this.request(`/api/blocked-users/${enc(userId)}`) as Promise<UserHit[]>;
    }
    searchUsers(text: string) {
      return this.request(`/api/users/search?q=${enc(text)}`) as Promise<UserHit[]>;
    }
    getNotifications(userId: string) {
      return this.request(`/api/notifications/${enc(userId)}`) as Promise<WireNotification[]>;
    }
    markNotificationAsRead(userId: string, id: string) {
      return this.request(`/api/notifications/${enc(userId)}/${enc(id)}`, put());
    }
    markAllNotificationsAsRead(userId: string) {
      return this.request(`/api/notifications/${enc(userId)}/read-all`, put());
    }
    deleteNotification(userId: string, id: string) {
      return this.request(`/api/notifications/${enc(userId)}/${enc(id)}`, del);
    }
    clearAllNotifications(userId: string) {
      return this.request(`/api/notifications/${enc(userId)}`, del);
    }
  };
}
