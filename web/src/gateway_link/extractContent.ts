// The text of an agent's message as the gateway sends it: a plain text, a list of typed parts, or an
// object with a text.
import { isRecord } from "../shared";

type Part = { type?: unknown; text?: unknown };

/** The text of a "session.message" payload's message; "" for anything that carries none. */
export function extractContent(payload: unknown): string {
  if (!isRecord(payload) || !isRecord(payload.message)) return "";
  const content = payload.message.content;
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    const parts = content.filter(isRecord) as Part[];
    const joined = parts
      .filter((p) => p.type === "text" && typeof p.text === "string")
      .map((p) => p.text as string)
      .join("");
    if (joined !== "") return joined;
    // A lone part of another type (an output part, say) still carries the reply.
    if (content.length === 1 && parts.length === 1 && typeof parts[0].text === "string") return parts[0].text;
    return "";
  }
  if (isRecord(content) && typeof content.text === "string") return content.text;
  return "";
}
