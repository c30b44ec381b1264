// Short texts the screens draw in place of pictures and counts.

/** The first character of a name upper-cased (a whole character, never half a surrogate pair), else the fallback. */
export function initialOf(name: string | null | undefined, fallback: string): string {
  const first = Array.from((name ?? "").trim())[0];
  return first ? first.toUpperCase() : fallback;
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
