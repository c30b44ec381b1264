import type { PersistStorage, StorageValue } from "zustand/middleware";
import type { AppState } from "./state";

export const STORE_KEY = "corvel-state";

/** Live, per-session or large fields: rebuilt from the service after every start. */
const MEMORY_ONLY = [
  "serverMessages",
  "dmChannels",
  "members",
  "serverToken",
  "serverUser",
  "botThinkingChannels",
  "botThinkingBots",
  "channelEventFeedbacks",
  "secretPrompt",
  "pendingFiles",
  "servers",
  "serverChannels",
  "serverCommunities",
  "botOnlineStatuses",
  "memberAvatars",
  "channelUnreadCounts",
] as const satisfies readonly (keyof AppState)[];

const MEMORY_ONLY_SET: ReadonlySet<string> = new Set(MEMORY_ONLY);

// Every change rewrites the whole stored copy, so it must stay small.
const KEPT_CHANNELS = 10;
const KEPT_MESSAGES_PER_CHANNEL = 200;
const KEPT_NOTIFICATIONS = 50;

export type PersistedState = Partial<AppState>;

export function partialize(state: AppState): PersistedState {
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(state)) {
    if (MEMORY_ONLY_SET.has(key) || typeof value === "function") continue;
    kept[key] = value;
  }
  const messages: AppState["messages"] = {};
  for (const channelId of Object.keys(state.messages).slice(-KEPT_CHANNELS)) {
    messages[channelId] = state.messages[channelId].slice(-KEPT_MESSAGES_PER_CHANNEL);
  }
  kept.messages = messages;
  kept.notifications = state.notifications.slice(0, KEPT_NOTIFICATIONS);
  return kept as PersistedState;
}

/**
 * Lays the stored fields over the defaults one level deep. Only fields that are ever stored are taken,
 * so a hand-edited value cannot bring back a session token.
 */
export function mergeStored<T extends AppState>(stored: unknown, current: T): T {
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return current;
  const merged = { ...current } as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    if (!(key in current) || MEMORY_ONLY_SET.has(key) || typeof merged[key] === "function") continue;
    merged[key] = value;
  }
  return merged as T;
}

/** Local storage that may be missing, full or throwing: the store then simply is not restored or saved. */
export const safeStorage: PersistStorage<PersistedState> = {
  getItem(name) {
    try {
      const raw = localStorage.getItem(name);
      if (raw === null) return null;
      const parsed: unknown = JSON.parse(raw);
      if (parsed === null || typeof parsed !== "object") return null;
      return parsed as StorageValue<PersistedState>;
    } catch {
      return null;
    }
  },
  setItem(name, value) {
    try {
      localStorage.setItem(name, JSON.stringify(value));
    } catch (e) {
      console.warn("[Store] localStorage quota exceeded, giving up persist:", e);
    }
  },
  removeItem(name) {
    try {
      localStorage.removeItem(name);
    } catch {
      // nothing to undo
    }
  },
};
