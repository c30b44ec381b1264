// Messages the bridges post as a bot come back from the service a moment later; the real-time channel
// asks here so that such an echo is not taken for a new message to the bot.

export const BRIDGE_POST_WINDOW_MS = 30_000;
const KEPT_BEFORE_PRUNE = 200;

const posts = new Map<string, number>();

export function markBridgePost(messageId: string): void {
  const now = Date.now();
  posts.set(messageId, now);
  if (posts.size > KEPT_BEFORE_PRUNE) {
    for (const [id, at] of posts) if (now - at > BRIDGE_POST_WINDOW_MS) posts.delete(id);
  }
}

/** Posted here at most 30 s ago; an older entry is forgotten. */
export function isBridgePost(messageId: string): boolean {
  const at = posts.get(messageId);
  if (at === undefined) return false;
  if (Date.now() - at <= BRIDGE_POST_WINDOW_MS) return true;
  posts.delete(messageId);
  return false;
}
