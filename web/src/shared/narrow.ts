// Readers for outside data (service answers, real-time frames, native results, gateway frames): each
// takes an unknown and answers a plain value of one type, never throwing.

/** A plain object (not null, not a list). */
export const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** A text field: the text itself, anything else empty. */
export const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

/** An id field: text as it is, a finite number as its digits, anything else empty. */
export function idText(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

/** One field of an object, or undefined for anything that is not one. */
export function fieldOf(v: unknown, key: string): unknown {
  return v !== null && typeof v === "object" ? (v as Record<string, unknown>)[key] : undefined;
}
