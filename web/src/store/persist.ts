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

// Most changes touch only fields that are not stored (the working row, an open dialog) or set a field to
// what it was; then the stored copy already holds this state and is not written again, which would copy
// every kept message once more.
let lastSource: AppState | null = null;
let lastKept: PersistedState | null = null;
let lastWritten: unknown = null;

function storedFieldsSame(a: AppState, b: AppState): boolean {
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  const keys = Object.keys(y);
  if (keys.length !== Object.keys(x).length) return false;
  for (const key of keys) {
    if (MEMORY_ONLY_SET.has(key) || typeof y[key] === "function") continue;
    if (!(key in x) || x[key] !== y[key]) return false;
  }
  return true;
}

/** The stored part of the state; the same object again while no stored field changed. */
export function partialize(state: AppState): PersistedState {
  if (lastSource !== null && lastKept !== null && storedFieldsSame(lastSource, state)) return lastKept;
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
  lastSource = state;
  lastKept = kept as PersistedState;
  return lastKept;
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
    if (value.state === lastWritten) return;
    try {
      localStorage.setItem(name, JSON.stringify(value));
      lastWritten = value.state;
    } catch (e) {
      lastWritten = null;
      console.warn("[Store] localStorage quota exceeded, giving up persist:", e);
    }
  },
  removeItem(name) {
    lastWritten = null;
    try {
      localStorage.removeItem(name);
    } catch {
      // nothing to undo
    }
  },
};
