// Short texts the screens draw in place of pictures and counts.

/** The first character of a name upper-cased (a whole character, never half a surrogate pair), else the fallback. */
export function initialOf(name: string | null | undefined, fallback: string): string {
  const first = Array.from((name ?? "").trim())[0];
  return first ? first.toUpperCase() : fallback;
}

const INITIAL_COLOURS = ["#5865F2", "#57F287", "#FEE75C", "#EB459E", "#ED4245", "#FAA61A", "#7289DA", "#99AAB5"];

/** The background of a letter avatar, chosen by its letter alone: a person drawn without a picture wears the
 * same colour in the messages, the member column, the bottom bar and the lists. */
export function initialColour(initial: string): string {
  return INITIAL_COLOURS[(initial.charCodeAt(0) || 0) % INITIAL_COLOURS.length];
}

/** An unread badge: nothing for none, the number up to 99, then "99+". */
export function unreadBadge(count: number | undefined): string | null {
  const n = Number(count ?? 0);
  if (!(n > 0)) return null;
  return n > 99 ? "99+" : String(n);
}

/** Newest conversation first, by the time of its last message (none counts as the oldest). */
export function byLastMessageDesc(a: { lastMessageAt?: string | number }, b: { lastMessageAt?: string | number }): number {
  return Number(b.lastMessageAt ?? 0) - Number(a.lastMessageAt ?? 0);
}
