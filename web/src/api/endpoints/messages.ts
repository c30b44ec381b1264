import { enc } from "../client";
import type { ApiPolledMessage, ApiSyncedMessage, OutgoingMessage, SentMessage, SyncPage, WirePolledMessage, WireSyncedMessage } from "../types";
import { channelPath, del, isList, post, prop, put, toMillis, type CoreClass } from "./common";
import { mentionsFromWire, mentionToWire } from "../../shared";

function polled(list: unknown, userName: string): ApiPolledMessage[] {
  if (!isList(list)) return [];
  return (list as WirePolledMessage[]).map((m) => ({
    id: m.id,
    senderId: m.sender_id,
    senderName: m.sender_name || (m.sender_type === "bot" ? "Bot" : userName),
    content: m.content,
    timestamp: toMillis(m.timestamp ?? m.created_at) ?? 0,
    senderType: m.sender_type,
  }));
}

/** A channel's history, sending, and the older listing and poll. */
export function MessageEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    async syncMessages({ channel_id, limit, before }: { channel_id: string; limit?: number; before?: string }): Promise<SyncPage> {
      let q = `channel_id=${enc(channel_id)}`;
      if (limit !== undefined && limit !== null) q += `&limit=${enc(String(limit))}`;
      if (before) q += `&before=${enc(before)}`;
      const answer = await this.request(`/api/messages/sync?${q}`);
      const list = prop(answer, "messages");
      const messages = (isList(list) ? (list as WireSyncedMessage[]) : []).map((m): ApiSyncedMessage => ({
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
        mentions: mentionsFromWire(m.mentions),
      }));
      return { messages, has_more: Boolean(prop(answer, "has_more")) };
    }
    sendMessage(message: OutgoingMessage) {
      const mentions = message.mentions && message.mentions.length > 0 ? message.mentions.map(mentionToWire) : null;
      const payload = {
        id: message.id,
        content: message.content,
        sender_id: message.senderId,
        sender_name: message.senderName,
        sender_type: message.senderType ?? "user",
        quoted_id: message.quotedId,
        mentioned_ids: message.mentionedIds ?? [],
        mentions,
      };
      return this.request(channelPath(message.channelId, "/messages"), post(payload)) as Promise<SentMessage>;
    }
    deleteMessage(channelId: string, messageId: string) {
      return this.request(channelPath(channelId, `/messages/${enc(messageId)}`), del);
    }
    togglePinMessage(channelId: string, messageId: string) {
      return this.request(channelPath(channelId, `/messages/${enc(messageId)}/pin`), put());
    }
    clearChannelMessages(channelId: string) {
      return this.request(channelPath(channelId, "/messages"), del);
    }
    async getMessages(channelId: string, userId?: string): Promise<ApiPolledMessage[]> {
      const q = userId ? `?user_id=${enc(userId)}` : "";
      return polled(prop(await this.request(channelPath(channelId, `/messages${q}`)), "data"), "用户");
    }
    async pollMessages(channelId: string): Promise<{ messages: ApiPolledMessage[]; count: number }> {
      const answer = await this.request(`/api/poll?channel_id=${enc(channelId)}`);
      return { messages: polled(prop(answer, "messages"), "User"), count: (prop(answer, "count") ?? 0) as number };
    }
  };
}
