// Once per sign-in: the direct-message list with avatars, its history, and the group chats.
import { apiClient } from "../../api";
import { type Conversation, useAppStore } from "../../store";

/** Sender id to display name, filled while histories load; it outlives a sign-in on purpose. */
export const senderNameCache = new Map<string, string>();

const BOT_ID_LENGTH = 9;

export function byLastMessageDesc(a: Conversation, b: Conversation): number {
  return Number(b.lastMessageAt ?? 0) - Number(a.lastMessageAt ?? 0);
}

async function withAvatars(list: Conversation[], userId: string): Promise<Conversation[]> {
  let bots;
  try {
    bots = await apiClient.getAllBots(userId);
  } catch (e) {
    console.error("Failed to load bots for DM avatars:", e);
    return list;
  }
  return Promise.all(
    list.map(async (c) => {
      if (c.avatar || !c.friendId) return c;
      if (c.friendId.length === BOT_ID_LENGTH) {
        const bot = bots.find((b) => b.bot_id === c.friendId);
        return bot?.avatar_url ? { ...c, avatar: bot.avatar_url } : c;
      }
      try {
        const profile = await apiClient.getUserProfile(c.friendId);
        const avatar = typeof profile?.avatar === "string" ? profile.avatar : undefined;
        return avatar ? { ...c, avatar } : c;
      } catch {
        return c;
      }
    }),
  );
}

async function loadHistory(list: Conversation[]): Promise<void> {
  try {
    for (const c of list) {
      const page = await apiClient.syncMessages({ channel_id: c.id });
      for (const m of page.messages ?? []) {
        let senderName = m.senderName;
        if (senderName) senderNameCache.set(m.senderId, senderName);
        else {
          senderName = senderNameCache.get(m.senderId);
          if (!senderName) {
            senderName = m.senderType === "bot" ? (c.friendName ?? "User") : "User";
            senderNameCache.set(m.senderId, senderName);
          }
        }
        useAppStore.getState().addServerMessage(c.id, {
          id: m.id,
          senderId: m.senderId,
          senderName,
          senderAvatar: m.senderAvatar,
          content: m.content,
          timestamp: m.timestamp,
          senderType: m.senderType === "bot" ? "bot" : "user",
          quotedId: m.quotedId ?? undefined,
          mentionedIds: [],
          mentions: [],
        });
      }
    }
  } catch (e) {
    console.error("Failed to fetch DM history:", e);
  }
}

async function loadGroups(userId: string): Promise<void> {
  try {
    const groups = await apiClient.getGroups(userId);
    if (groups.length > 0) useAppStore.getState().setGroupChannels([...groups].sort(byLastMessageDesc));
  } catch (e) {
    console.error("Failed to load group channels:", e);
  }
}

export async function loadDirectMessages(userId: string): Promise<void> {
  const groups = loadGroups(userId);
  try {
    const list = await withAvatars(await apiClient.getDMs(userId), userId);
    useAppStore.getState().setDMChannels(list);
    await loadHistory(list);
  } catch (e) {
    console.error("Failed to load DM channels:", e);
  }
  await groups;
}
