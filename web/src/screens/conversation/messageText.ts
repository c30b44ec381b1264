// How a message's content becomes what the list shows: attachment lines cut out, addresses made safe,
// mentions highlighted, times and sender names formatted. Everything here is plain data; the components
// render it as text nodes.
import { serviceBaseUrl } from "../../native";
import { initialColour, initialOf } from "../../shared";
import type { Conversation, MemberInfo, MessageMention, ServerMessage } from "../../store";

export interface Attachment {
  name: string;
  url: string;
  isImage: boolean;
}

const ATTACHMENT = /\[文件:\s*([^\]]*)\]\(([^)]*)\)/g;
const IMAGE_NAME = /\.(png|jpe?g|gif|webp|svg|bmp)$/i;

/** The text of a message without its attachment lines, and the files those lines name. */
export function extractAttachments(content: string): { text: string; files: Attachment[] } {
  const files: Attachment[] = [];
  const rest = content.replace(ATTACHMENT, (_m, name: string, url: string) => {
    files.push({ name, url, isImage: IMAGE_NAME.test(name) });
    return "";
  });
  return { text: rest.replace(/\n{3,}/g, "\n\n").trim(), files };
}

/** The attachment line the composer writes for one uploaded file. */
export function attachmentLine(name: string, url: string): string {
  return `[文件: ${name}](${url})`;
}

/**
 * An address from a message made into one the page may load: http(s) stays, a path goes under the
 * service. Any other scheme ("javascript:", "data:", ...) or a protocol-relative address is turned into
 * an inert path under the service, so it can never become an active link or a script source.
 */
export function absoluteFileUrl(url: string): string {
  if (/^https?:\/\//i.test(url)) return url;
  if (/^[a-z][a-z0-9+.-]*:/i.test(url) || url.startsWith("//") || url.includes("\\")) {
    return `${serviceBaseUrl}/${encodeURIComponent(url)}`;
  }
  return `${serviceBaseUrl}${url.startsWith("/") ? "" : "/"}${url}`;
}

/** "M/D HH:MM" in the local zone. */
export function formatMessageTime(ms: number): string {
  const d = new Date(ms);
  const time = d.toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit" });
  return `${d.getMonth() + 1}/${d.getDate()} ${time}`;
}

/** The letter and background of an avatar drawn for a sender without a picture. */
export function letterAvatar(name: string): { letter: string; color: string } {
  const letter = initialOf(name, "?");
  return { letter, color: initialColour(letter) };
}

export type MentionPiece = { kind: "text"; text: string } | { kind: "mention"; text: string; userId: string };

const MENTION_WORD = /@([\u4e00-\u9fffA-Za-z0-9_-]+)/g;

/** The text split into plain pieces and highlighted mentions of members. */
export function renderMentions(
  text: string,
  members: MemberInfo[],
  mentionedIds: string[] | undefined,
  mentions: MessageMention[] | undefined,
): MentionPiece[] {
  const byId = new Map(members.map((m) => [m.id, m]));
  const pieces: MentionPiece[] = [];
  const plain = (t: string) => {
    if (!t) return;
    const last = pieces.at(-1);
    if (last?.kind === "text") last.text += t;
    else pieces.push({ kind: "text", text: t });
  };

  if (mentions && mentions.length > 0) {
    let at = 0;
    for (const m of [...mentions].sort((a, b) => a.offset - b.offset)) {
      // A mention that overlaps the one before it, or lies outside the text, is left as the text says.
      if (m.offset < at || m.offset > text.length) continue;
      plain(text.slice(at, m.offset));
      pieces.push({ kind: "mention", text: `@${byId.get(m.userId)?.name ?? m.name}`, userId: m.userId });
      at = m.offset + m.length;
    }
    plain(text.slice(at));
    return pieces;
  }

  const ids = mentionedIds ?? [];
  const used = new Set<string>();
  const fits = (id: string, word: string) => {
    const m = byId.get(id);
    return m !== undefined && (m.name.toLowerCase() === word.toLowerCase() || m.id === word);
  };
  let at = 0;
  for (const match of text.matchAll(MENTION_WORD)) {
    const word = match[1];
    let found: MemberInfo | undefined;
    if (ids.length > 0) {
      const next = ids.find((id) => !used.has(id));
      if (next !== undefined && fits(next, word)) {
        used.add(next);
        found = byId.get(next);
      } else {
        const any = ids.find((id) => fits(id, word));
        if (any !== undefined) found = byId.get(any);
      }
    }
    found ??= members.find((m) => m.name.toLowerCase() === word.toLowerCase()) ?? members.find((m) => m.id === word);
    plain(text.slice(at, match.index));
    if (found) pieces.push({ kind: "mention", text: `@${found.name}`, userId: found.id });
    else plain(match[0]);
    at = match.index + match[0].length;
  }
  plain(text.slice(at));
  return pieces;
}

const isBotMessage = (m: ServerMessage) => m.isBot === true || m.senderType === "bot";

/** The sender name shown for a message; the stored name is not changed. */
export function senderDisplayName(m: ServerMessage, dmChannels: Conversation[]): string {
  if (isBotMessage(m)) {
    if (m.senderName && m.senderName !== "Bot") return m.senderName;
    const friend = dmChannels.find((c) => c.friendId === m.senderId)?.friendName;
    return friend || m.senderName || "Bot";
  }
  return m.senderName || "用户";
}

/** The avatar path shown for a message, or undefined for the letter avatar. */
export function senderAvatar(
  m: ServerMessage,
  channelId: string,
  memberAvatars: Record<string, Record<string, string>>,
  dmChannels: Conversation[],
  own: { id?: string; avatar?: string },
): string | undefined {
  if (m.senderAvatar) return m.senderAvatar;
  const known = memberAvatars[channelId]?.[m.senderId];
  if (known) return known;
  const conversation = dmChannels.find((c) => c.id === channelId);
  if (!conversation) return undefined;
  if (!isBotMessage(m) && m.senderId === own.id) return own.avatar || undefined;
  return conversation.avatar || undefined;
}

export { isBotMessage };

/** The window event by which the member column asks the composer for a mention: detail {name, id}. */
export const INSERT_MENTION = "insert-mention";

/** Writes text to the clipboard; false when the page may not. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    console.warn("[MessageList] Clipboard refused:", e);
    return false;
  }
}
