import { enc } from "../client";
import type { ChannelBody, ChannelMember, ChannelMembersBody, MemberCheck, WireChannel } from "../types";
import { channelPath, communityPath, dataOr, del, isList, listOf, post, prop, put, type CoreClass } from "./common";

/** Categories and channels of a community, channel members and unread counts. */
export function ChannelEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    async getCategories(communityId: string): Promise<WireChannel[]> {
      const answer = await this.request(communityPath(communityId, "/categories"));
      if (isList(answer)) return answer as WireChannel[];
      const data = prop(answer, "data");
      if (isList(data)) return data as WireChannel[];
      const categories = prop(data, "categories");
      if (isList(categories)) return categories as WireChannel[];
      console.warn("[getCategories] Unexpected response format:", JSON.stringify(answer).slice(0, 200));
      return [];
    }
    async createCategory(communityId: string, name: string) {
      return dataOr(await this.request("/api/categories", post({ community_id: communityId, name }))) as WireChannel;
    }
    async updateCategory(categoryId: string, payload: ChannelBody) {
      return dataOr(await this.request(`/api/categories/${enc(categoryId)}`, put(payload))) as WireChannel;
    }
    deleteCategory(categoryId: string) {
      return this.request(`/api/categories/${enc(categoryId)}`, del);
    }
    async getChannels(communityId: string): Promise<WireChannel[]> {
      return listOf<WireChannel>(await this.request(communityPath(communityId, "/channels")));
    }
    async createChannel(communityId: string, name: string, type: string, categoryId: string | null) {
      const answer = await this.request("/api/channels", post({ name, community_id: communityId, type, category_id: categoryId }));
      return dataOr(answer) as WireChannel;
    }
    async updateChannel(channelId: string, payload: ChannelBody) {
      return dataOr(await this.request(channelPath(channelId), put(payload))) as WireChannel;
    }
    deleteChannel(channelId: string) {
      return this.request(channelPath(channelId), del);
    }
    async getChannelMembers(channelId: string): Promise<ChannelMember[]> {
      return (prop(await this.request(channelPath(channelId, "/members")), "data") ?? []) as ChannelMember[];
    }
    addChannelMembers(channelId: string, payload: ChannelMembersBody) {
      return this.request(channelPath(channelId, "/members"), post(payload));
    }
    checkChannelMembers(channelId: string, { user_ids = [], bot_ids = [] }: { user_ids?: string[]; bot_ids?: string[] }) {
      const q: string[] = [];
      if (user_ids.length > 0) q.push(`user_ids=${enc(user_ids.join(","))}`);
      if (bot_ids.length > 0) q.push(`bot_ids=${enc(bot_ids.join(","))}`);
      return this.request(channelPath(channelId, `/members/check${q.length ? `?${q.join("&")}` : ""}`)) as Promise<MemberCheck>;
    }
    removeChannelMember(channelId: string, memberId: string) {
      return this.request(channelPath(channelId, `/members/${enc(memberId)}`), del);
    }
    async updateChannelReadStatus(channelId: string, lastMessageId: string): Promise<void> {
      await this.request(channelPath(channelId, "/read-status"), put({ last_read_msg_id: lastMessageId }));
    }
    async getChannelUnreadBatch(channelIds: string[]): Promise<Record<string, number>> {
      if (channelIds.length === 0) return {};
      // Each id is encoded; the commas between them stay as they are.
      const answer = await this.request(`/api/channels/unread-batch?channel_ids=${channelIds.map(enc).join(",")}`);
      const map = (dataOr(answer) ?? {}) as object;
      const out: Record<string, number> = {};
      for (const [id, n] of Object.entries(map)) {
        const v = Number(n);
        out[id] = Number.isNaN(v) ? 0 : v;
      }
      return out;
    }
  };
}
