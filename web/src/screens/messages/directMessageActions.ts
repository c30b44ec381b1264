// The conversations of the messages view: loading them once per sign-in (list, avatars, history, group
// chats), and the small rules the list and its dialogs share.
import { apiClient } from "../../api";
import { markLastRead } from "../../realtime";
import { byLastMessageDesc } from "../../shared";
import { type Conversation, useAppStore } from "../../store";

/** Sender id to display name, filled while histories load; it outlives a sign-in on purpose. */
export const senderNameCache = new Map<string, string>();

/** Bot ids have 9 characters, user ids 6: a direct message with a 9-character peer is a bot's. */
const BOT_ID_LENGTH = 9;

export function isBotPeer(friendId: string | undefined): boolean {
  return friendId?.length === BOT_ID_LENGTH;
}

export type ConversationKind = "group" | "dm";
export interface ConversationEntry extends Conversation {
  kind: ConversationKind;
}

/** Group chats, then direct messages, newest first; equal times keep that order (the sort is stable). */
export function conversationEntries(groups: Conversation[], dms: Conversation[]): ConversationEntry[] {
  const tagged: ConversationEntry[] = [];
  for (const c of groups) if (c.id) tagged.push({ ...c, kind: "group" });
  for (const c of dms) if (c.id) tagged.push({ ...c, kind: "dm" });
  return tagged.sort(byLastMessageDesc);
}

/** A group chat's id begins with its creator's user id. */
export function isOwnGroup(id: string, ownId: string | null | undefined): boolean {
  return !!ownId && id.startsWith(ownId);
}

/** Whether the other party created the conversation: its creator when the service says, else the id's prefix. */
export function createdByOther(entry: Pick<Conversation, "id" | "creator_id">, ownId: string | null | undefined): boolean {
  if (!entry.id || !ownId) return false;
  if (entry.creator_id) return entry.creator_id !== ownId;
  return !entry.id.startsWith(ownId);
}

/** A new group chat's shown name: the typed one, else the first three chosen names. */
export function groupChatName(typed: string, chosenNames: string[]): string {
  if (typed) return typed;
  const more = chosenNames.length > 3 ? " 等" : "";
  return `群聊（${chosenNames.slice(0, 3).join("、")}${more}）`;
}

/** Lines of an exported transcript: the pieces between line feeds, so a final line feed counts one more. */
export function exportLineCount(text: string): number {
  return text.split("\n").length;
}

/** "~/Desktop/<name>_<YYYY-MM-DD of today in UTC>.txt". */
export function defaultExportPath(channelName: string, now: Date): string {
  return `~/Desktop/${channelName}_${now.toISOString().slice(0, 10)}.txt`;
}

/** Opening a conversation: its badge goes at once, then the service hears how far it was read. */
export async function openConversation(id: string): Promise<void> {
  const s = useAppStore.getState();
  s.setCurrentChannel(id);
  const clear = (list: Conversation[]) => list.map((c) => (c.id === id ? { ...c, unreadCount: 0 } : c));
  if (s.groupChannels.some((c) => c.id === id)) s.setGroupChannels(clear(s.groupChannels));
  else if (s.dmChannels.some((c) => c.id === id)) s.setDMChannels(clear(s.dmChannels));
  await markLastRead(id, (dm, last) => apiClient.updateReadStatus(dm, last), "[DMChannelList] Failed to mark read:");
}

/** Removes a conversation from both lists; `closeIfOpen` also leaves it when it is the open one. */
export function dropConversation(id: string, closeIfOpen: boolean): void {
  const s = useAppStore.getState();
  s.setDMChannels(s.dmChannels.filter((c) => c.id !== id));
  s.setGroupChannels(s.groupChannels.filter((c) => c.id !== id));
  if (closeIfOpen && useAppStore.getState().currentChannelId === id) s.setCurrentChannel("");
}

// ---- loading at sign-in -----------------------------------------------------------------------------

/** Avatars of the conversations that have none: bots from the user's bot list, people from their profiles. */
async function avatarsFor(list: Conversation[], userId: string): Promise<Map<string, string>> {
  const found = new Map<string, string>();
  let bots;
  try {
    bots = await apiClient.getAllBots(userId);
  } catch (e) {
    console.error("Failed to load bots for DM avatars:", e);
    return found;
  }
  await Promise.all(
    list.map(async (c) => {
      if (c.avatar || !c.friendId) return;
      if (isBotPeer(c.friendId)) {
        const bot = bots.find((b) => b.bot_id === c.friendId);
        if (bot?.avatar_url) found.set(c.id, bot.avatar_url);
        return;
      }
      try {
        const profile = await apiClient.getUserProfile(c.friendId);
        if (typeof profile?.avatar === "string" && profile.avatar) found.set(c.id, profile.avatar);
      } catch {
        // Without a profile the row keeps its letter.
      }
    }),
  );
  return found;
}

/**
 * Resolves once the browser has had the chance to paint what the store holds now. A hidden window may
 * draw no frames at all, so a timer stands in after a while.
 */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 1000);
    const done = () => {
      clearTimeout(fallback);
      setTimeout(resolve, 0);
    };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(done);
    else done();
  });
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

/**
 * The direct messages are listed as soon as they arrive; the avatars the list lacks follow, and the
 * histories (one conversation after the other) only once the list has been painted, so a long list is
 * never held back by them.
 */
export async function loadDirectMessages(userId: string): Promise<void> {
  const groups = loadGroups(userId);
  try {
    const list = await apiClient.getDMs(userId);
    useAppStore.getState().setDMChannels(list);
    const painted = afterPaint();
    const avatars = await avatarsFor(list, userId);
    if (avatars.size > 0) {
      const s = useAppStore.getState();
      s.setDMChannels(s.dmChannels.map((c) => (!c.avatar && avatars.has(c.id) ? { ...c, avatar: avatars.get(c.id) } : c)));
    }
    await painted;
    await loadHistory(list);
  } catch (e) {
    console.error("Failed to load DM channels:", e);
  }
  await groups;
}
