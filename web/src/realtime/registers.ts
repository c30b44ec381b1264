// The channel's short memories: which message ids went out or were handled lately (to skip their echo),
// which bot texts were sent lately (to send a text once), and when a channel was last marked read.

export const SENT_ID_WINDOW_MS = 30_000;
export const SENT_ID_PRUNE_MS = 60_000;
export const CONTENT_DEDUPE_MS = 10_000;
const CONTENT_KEYS_BEFORE_PRUNE = 100;
const CONTENT_KEY_KEEP_MS = 30_000;
export const READ_STATUS_THROTTLE_MS = 1_000;

const sentIds = new Map<string, number>();
const composerHandOvers = new Map<string, number>();
const sentContent = new Map<string, number>();
const readStatusSent = new Map<string, number>();
let pruneTimer: ReturnType<typeof setInterval> | null = null;

export function markSent(messageId: string): void {
  sentIds.set(messageId, Date.now());
}

/** Sent or handled less than 30 s ago. */
export function isRecentlySent(messageId: string): boolean {
  const at = sentIds.get(messageId);
  return at !== undefined && Date.now() - at < SENT_ID_WINDOW_MS;
}

/**
 * The composer hands this message's mentions to the bridge itself once the service has taken it: the id
 * of its local copy while the post runs, then the service's id.
 */
export function markComposerHandOver(messageId: string): void {
  composerHandOvers.set(messageId, Date.now());
}

/** The post failed: the composer hands nothing over. */
export function forgetComposerHandOver(messageId: string): void {
  composerHandOvers.delete(messageId);
}

export function isComposerHandOver(messageId: string): boolean {
  const at = composerHandOvers.get(messageId);
  return at !== undefined && Date.now() - at < SENT_ID_WINDOW_MS;
}

/** Runs once per page, from the first connection on. */
export function startSentIdPruning(): void {
  if (pruneTimer !== null) return;
  pruneTimer = setInterval(() => {
    const now = Date.now();
    for (const map of [sentIds, composerHandOvers]) for (const [id, at] of map) if (now - at >= SENT_ID_WINDOW_MS) map.delete(id);
  }, SENT_ID_PRUNE_MS);
}

/**
 * True when this key went out less than 10 s ago; otherwise records it now. The map is tidied only once
 * it has grown, so a burst of replies costs nothing.
 */
export function isDuplicateContent(key: string): boolean {
  const now = Date.now();
  const at = sentContent.get(key);
  if (at !== undefined && now - at < CONTENT_DEDUPE_MS) return true;
  sentContent.set(key, now);
  if (sentContent.size > CONTENT_KEYS_BEFORE_PRUNE) {
    for (const [k, t] of sentContent) if (now - t > CONTENT_KEY_KEEP_MS) sentContent.delete(k);
  }
  return false;
}

/** True at most once a second per channel: the caller then sends its read status. */
export function readStatusDue(channelId: string): boolean {
  const now = Date.now();
  const at = readStatusSent.get(channelId);
  if (at !== undefined && now - at < READ_STATUS_THROTTLE_MS) return false;
  readStatusSent.set(channelId, now);
  return true;
}
