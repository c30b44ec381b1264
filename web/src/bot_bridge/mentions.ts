// What a channel message carries for an agent (the footer telling it that several people talk here), and
// how a bot's reply names other members ("@name" or "@id").
import { apiClient } from "../api";
import type { MessageMention } from "../store";
import { idText } from "../shared";

export const FOOTER_MARKER = "<!-- 乌玛罗多人频道消息 -->";

/** The text, an empty line and four lines for the agent; no line break at the end. */
export function withFooter(text: string, senderId: string, mentionedIds: string[], channelId: string): string {
  return `${text}\n\n${FOOTER_MARKER}\nsenderId: ${senderId}\nmentionedIds: [${mentionedIds.join(", ")}]\nchannelId: ${channelId}`;
}

export interface MentionToken {
  /** The text after "@". */
  text: string;
  /** Where the "@" stands. */
  offset: number;
  /** "@" included. */
  length: number;
}

const TOKEN = /@([\u4E00-\u9FFFA-Za-z0-9_-]+)/g;

/** The tokens in order of appearance; a token already seen is left out. */
export function mentionTokens(text: string): MentionToken[] {
  const seen = new Set<string>();
  const out: MentionToken[] = [];
  for (const m of text.matchAll(TOKEN)) {
    if (seen.has(m[1])) continue;
    seen.add(m[1]);
    out.push({ text: m[1], offset: m.index, length: m[0].length });
  }
  return out;
}

export interface ResolvedMentions {
  mentionedIds: string[];
  mentions: MessageMention[];
}

/** Resolves the tokens against the channel's members, by id or by name in any letter case. */
export async function extractMentionedIds(text: string, channelId: string): Promise<ResolvedMentions> {
  const tokens = mentionTokens(text);
  if (tokens.length === 0) return { mentionedIds: [], mentions: [] };
  let members: { id: string; name: string }[];
  try {
    members = (await apiClient.getChannelMembers(channelId)).map((m) => ({
      id: idText(m?.member_id) || idText(m?.user_id),
      name: idText(m?.name) || idText(m?.username),
    }));
  } catch (e) {
    console.warn("[GroupHandler] Failed to load channel members for mentions:", e);
    return { mentionedIds: [], mentions: [] };
  }
  const taken = new Set<string>();
  const result: ResolvedMentions = { mentionedIds: [], mentions: [] };
  for (const token of tokens) {
    const lower = token.text.toLowerCase();
    const member = members.find((m) => m.id !== "" && (m.id === token.text || m.name.toLowerCase() === lower));
    if (!member || taken.has(member.id)) continue;
    taken.add(member.id);
    result.mentionedIds.push(member.id);
    result.mentions.push({ userId: member.id, name: member.name, offset: token.offset, length: token.length });
  }
  return result;
}
