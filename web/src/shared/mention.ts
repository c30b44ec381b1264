// A mention of a member inside a message's text: as the page keeps it, as the service writes it (REST
// answers, real-time frames and what the page sends), and the one mapping each way.
import { idText } from "./narrow";

export interface MessageMention {
  userId: string;
  name: string;
  /** Characters of the final text, covering "@" plus the name. */
  offset: number;
  length: number;
}

/** A mention as the service writes it. */
export interface WireMention {
  user_id: string;
  name: string;
  offset: number;
  length: number;
}

export function mentionToWire(m: MessageMention): WireMention {
  return { user_id: m.userId, name: m.name, offset: m.offset, length: m.length };
}

/** The service's mentions as the page keeps them; entries that are not objects are left out. */
export function mentionsFromWire(list: unknown): MessageMention[] {
  if (!Array.isArray(list)) return [];
  const out: MessageMention[] = [];
  for (const entry of list) {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) continue;
    const m = entry as Record<string, unknown>;
    out.push({
      userId: idText(m.user_id),
      name: typeof m.name === "string" ? m.name : "",
      offset: typeof m.offset === "number" ? m.offset : 0,
      length: typeof m.length === "number" ? m.length : 0,
    });
  }
  return out;
}
