import { enc } from "../client";
import type {
  CommunityBody,
  CommunityMember,
  CommunityWithRole,
  GuildEntry,
  IdentityGroup,
  IdentityGroupBody,
  Invitation,
  ListAnswer,
  WireCommunity,
} from "../types";
import { communityPath, del, listOf, post, prop, put, type CoreClass } from "./common";

/** Communities, their members and bots, identity groups and member permissions. */
export function CommunityEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    getCommunities() {
      return this.request("/api/communities") as Promise<ListAnswer<WireCommunity>>;
    }
    getGuildsForUser(userId: string) {
      return this.request(`/api/guilds/user/${enc(userId)}`) as Promise<ListAnswer<GuildEntry>>;
    }
    async getCommunitiesWithPermission(userId?: string | null): Promise<CommunityWithRole[]> {
      const guilds = userId ? listOf<GuildEntry>(await this.getGuildsForUser(userId)) : [];
      const communities = listOf<WireCommunity>(await this.getCommunities());
      return communities.map((c) => {
        const g = guilds.find((x) => String(x?.id) === String(c.id));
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
    updateCommunity(communityId: string, payload: CommunityBody) {
      return this.request(communityPath(communityId), put(payload));
    }
    deleteCommunity(communityId: string) {
      return this.request(communityPath(communityId), del);
    }
    leaveCommunity(communityId: string, userId: string) {
      return this.request(communityPath(communityId, `/members/${enc(userId)}`), del);
    }
    reorderCommunities(items: { id: string; sort_order: number }[]) {
      return this.request("/api/communities/reorder", put({ items }));
    }
    getCommunityMembers(communityId: string) {
      return this.request(communityPath(communityId, "/members")) as Promise<{ data?: CommunityMember[] }>;
    }
    async getMembers(communityId: string) {
      return prop(await this.getCommunityMembers(communityId), "data") as CommunityMember[] | undefined;
    }
    inviteMember(communityId: string, username: string) {
      return this.request(communityPath(communityId, "/invite"), post({ username })) as Promise<Invitation>;
    }
    removeMember(communityId: string, memberId: string) {
      return this.request(communityPath(communityId, `/members/${enc(memberId)}`), del);
    }
    updateMemberRole(communityId: string, memberId: string, role: string) {
      return this.request(communityPath(communityId, `/members/${enc(memberId)}/role`), put({ role }));
    }
    async getCommunityBots(communityId: string) {
      return prop(await this.request(communityPath(communityId, "/bots")), "data");
    }
    addBotToCommunity(communityId: string, botId: string, channelIds: string[] = []) {
      const payload: Record<string, unknown> = { bot_id: botId };
      if (channelIds.length > 0) payload.channel_ids = channelIds;
      return this.request(communityPath(communityId, "/bots"), post(payload));
    }
    removeBotFromCommunity(communityId: string, botId: string) {
      return this.request(communityPath(communityId, `/bots/${enc(botId)}`), del);
    }
    transferCommunity(communityId: string, targetUserId: string) {
      return this.request(communityPath(communityId, "/transfer"), post({ target_user_id: targetUserId }));
    }

    async getIdentityGroups(communityId: string): Promise<IdentityGroup[]> {
      return (prop(await this.request(communityPath(communityId, "/identity-groups")), "data") ?? []) as IdentityGroup[];
    }
    async createIdentityGroup(communityId: string, payload: IdentityGroupBody) {
      return prop(await this.request(communityPath(communityId, "/identity-groups"), post(payload)), "data") as IdentityGroup | undefined;
    }
    async updateIdentityGroup(communityId: string, groupId: string, payload: IdentityGroupBody) {
      const answer = await this.request(communityPath(communityId, `/identity-groups/${enc(groupId)}`), put(payload));
      return prop(answer, "data") as IdentityGroup | undefined;
    }
    deleteIdentityGroup(communityId: string, groupId: string) {
      return this.request(communityPath(communityId, `/identity-groups/${enc(groupId)}`), del);
    }
    reorderIdentityGroups(communityId: string, groupIds: string[]) {
      return this.request(communityPath(communityId, "/identity-groups/reorder"), put({ group_ids: groupIds }));
    }
    updateMemberPermission(communityId: string, memberId: string, level: number) {
      return this.request(communityPath(communityId, `/members/${enc(memberId)}/permission`), put({ permission_level: level }));
    }
    updateMemberIdentityGroup(communityId: string, memberId: string, groupId: string | null) {
      return this.request(communityPath(communityId, `/members/${enc(memberId)}/identity-group`), put({ identity_group_id: groupId }));
    }
  };
}
