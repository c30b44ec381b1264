import { enc } from "../client";
import type { ApiConversation, CreatedConversation, DmMember, UnreadCount, WireConversation } from "../types";
import { dataOr, del, dmPath, isList, listOf, post, prop, put, toMillis, type CoreClass } from "./common";

function groupName(entry: WireConversation): string {
  return `群聊(${entry?.member_count ?? 2}人)`;
}

function conversationBase(e: WireConversation): Omit<ApiConversation, "friendId" | "friendName" | "avatar"> {
  return {
    id: e.id,
    lastMessage: e.last_message,
    lastMessageAt: toMillis(e.last_message_at),
    unreadCount: e.unread_count ?? 0,
    creator_id: e.creator_id,
    member_count: e.member_count ?? 2,
  };
}

/** Direct messages and group chats. */
export function ConversationEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    async getDMs(userId: string): Promise<ApiConversation[]> {
      const answer = await this.request(`/api/dm/list?user_id=${enc(userId)}`);
      return listOf<WireConversation>(answer).map((e) => ({
        ...conversationBase(e),
        friendId: e.peer_id ?? e.friendId ?? e.id,
        friendName: e.display_name || e.name || ((e.member_count ?? 2) > 2 ? groupName(e) : "未命名"),
        avatar: e.display_avatar,
      }));
    }
    async createDM(initiatorId: string, participantIds: string[], name?: string, type = "dm") {
      const payload: Record<string, unknown> = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: type };
      if (name) payload.name = name;
      return dataOr(await this.request("/api/dm", post(payload))) as CreatedConversation;
    }
    async sendFriendDM(friendId: string) {
      return dataOr(await this.request("/api/friends/dm", post({ friend_id: friendId }))) as CreatedConversation;
    }
    async getGroups(userId: string): Promise<ApiConversation[]> {
      const answer = await this.request(`/api/groups?user_id=${enc(userId)}`);
      return listOf<WireConversation>(answer).map((e) => ({
        ...conversationBase(e),
        friendId: e.id,
        friendName: e.name || groupName(e),
        avatar: e.avatar,
      }));
    }
    async createGroup(initiatorId: string, participantIds: string[], name?: string) {
      const payload: Record<string, unknown> = { initiator_id: initiatorId, participant_ids: participantIds, dm_type: "group" };
      if (name) payload.name = name;
      return dataOr(await this.request("/api/dm", post(payload))) as CreatedConversation;
    }
    async renameGroup(groupId: string, name: string): Promise<void> {
      await this.request(`/api/groups/${enc(groupId)}`, put({ name }));
    }
    async leaveGroup(groupId: string): Promise<void> {
      await this.request(`/api/groups/${enc(groupId)}/leave`, del);
    }
    async dissolveGroup(groupId: string): Promise<void> {
      await this.request(`/api/groups/${enc(groupId)}/dissolve`, del);
    }
    async getDmChannelMembers(dmId: string): Promise<DmMember[]> {
      const v = dataOr(await this.request(dmPath(dmId, "/members")));
      const members = prop(v, "members");
      if (isList(members)) return members as DmMember[];
      if (isList(v)) return v as DmMember[];
      return [];
    }
    async addDmMember(dmId: string, participantIds: string[]): Promise<void> {
      await this.request(dmPath(dmId, "/members"), post({ participant_ids: participantIds }));
    }
    async removeDmMember(dmId: string, memberId: string): Promise<void> {
      await this.request(dmPath(dmId, `/members/${enc(memberId)}`), del);
    }
    async leaveDmChannel(dmId: string): Promise<void> {
      await this.request(dmPath(dmId, "/leave"), del);
    }
    async dissolveDmChannel(dmId: string): Promise<void> {
      await this.request(dmPath(dmId, "/dissolve"), del);
    }
    async transferDmChannel(dmId: string, newOwnerId: string): Promise<void> {
      await this.request(dmPath(dmId, "/transfer"), post({ new_owner_id: newOwnerId }));
    }
    async updateReadStatus(dmId: string, lastMessageId: string): Promise<void> {
      await this.request(dmPath(dmId, "/read-status"), put({ last_read_msg_id: lastMessageId }));
    }
    async getUnreadCount(dmId: string, userId: string) {
      return (dataOr(await this.request(dmPath(dmId, `/unread?user_id=${enc(userId)}`))) ?? { unread_count: 0 }) as UnreadCount;
    }
  };
}
