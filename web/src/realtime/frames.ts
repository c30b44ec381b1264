// The frames of the service's real-time channel as they arrive: parsed under a size and nesting limit, and
// the list fields the service sends either as lists or as the JSON text of a list.
import { idText, isRecord, mentionsFromWire, type MessageMention, type WireMention } from "../shared";

/** Larger frames are refused unread; a chat message with its attachment lines stays far below this. */
export const MAX_FRAME_CHARS = 4 * 1024 * 1024;
/** Nesting deeper than this is refused before it is parsed. */
export const MAX_FRAME_DEPTH = 64;

export type Frame = Record<string, unknown>;

/** Messages this page sends; the key order is the order on the wire. */
export interface SyncMessageFrame {
  type: "sync_message";
  message_id: string;
  channel_id: string;
  bot_id?: string;
  sender_id: string;
  sender_type: string;
  sender_name: string;
  sender_avatar?: string;
  content: string;
  timestamp: number;
  mentioned_ids?: string[];
  mentions?: WireMention[];
}

export interface MpReplyFrame {
  type: "mp_reply";
  mp_msg_id: string;
  content: string;
  error?: string;
}

export type OutgoingMessage = SyncMessageFrame | MpReplyFrame | { type: string; [key: string]: unknown };

function nestingWithin(text: string, limit: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c)
        i++; // the escaped character is skipped
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      if (++depth > limit) return false;
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return true;
}

export type ParsedFrame = { ok: true; frame: Frame } | { ok: false; reason: string };

/** One frame's text as an object; anything else (binary, oversized, too deep, not JSON, not an object) is refused. */
export function parseFrame(data: unknown): ParsedFrame {
  if (typeof data !== "string") return { ok: false, reason: "not a text frame" };
  if (data.length > MAX_FRAME_CHARS) return { ok: false, reason: `frame of ${data.length} characters` };
  if (!nestingWithin(data, MAX_FRAME_DEPTH)) return { ok: false, reason: "nested too deeply" };
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch (e) {
    return { ok: false, reason: String(e) };
  }
  if (!isRecord(value)) return { ok: false, reason: "not an object" };
  return { ok: true, frame: value as Frame };
}

/** A list, or the JSON text of a list; anything else is empty. */
function listOf(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value !== "string" || value === "" || !nestingWithin(value, MAX_FRAME_DEPTH)) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

/** `mentioned_ids`: the ids as text, entries of other kinds left out. */
export function parseIdList(value: unknown): string[] {
  return listOf(value)
    .map(idText)
    .filter((id) => id !== "");
}

/** `mentions` (a list, or the JSON text of one) as the store keeps them. */
export function parseMentions(value: unknown): MessageMention[] {
  return mentionsFromWire(listOf(value));
}
