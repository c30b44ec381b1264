// The page's start-up steps. Every native call here is raced against a time-out or guarded: a failure
// only logs, and the frame always comes up.
import { apiClient } from "../api";
import { commands, STORAGE_KEYS, syncGatewayToken, TOKEN_NOT_DETECTED } from "../native";
import { GatewayLink } from "../gateway_link";
import { byLastMessageDesc } from "../shared";
import { useAppStore } from "../store";
import { findChannel, firstChannelDeep } from "./channels";

const TOKEN_CHECK_MS = 3000;
const PROVIDER_CHECK_MS = 5000;
const VERSION_CHECK_MS = 5000;

/** Rejects with "timeout" when the call takes longer than `ms`. */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timeout")), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** True when the first-start wizard can be skipped: a gateway token and a model provider exist. */
export async function firstStartCheck(): Promise<boolean> {
  let token: string;
  try {
    token = await withTimeout(commands.getOpenclawToken(), TOKEN_CHECK_MS);
  } catch {
    console.log("[App] Token check failed, showing wizard");
    return false;
  }
  if (typeof token !== "string" || token === "" || token === TOKEN_NOT_DETECTED) return false;
  try {
    const configured = await withTimeout(commands.hasAiProvider(), PROVIDER_CHECK_MS);
    if (configured === true) {
      console.log("[App] AI provider configured, skipping wizard");
      return true;
    }
  } catch {
    console.log("[App] has_ai_provider failed, showing wizard");
  }
  return false;
}

/** A new application version ends the session of the previous one. */
export async function versionCheck(): Promise<void> {
  try {
    const version = await withTimeout(commands.getAppVersion(), VERSION_CHECK_MS);
    let previous: string | null = null;
    try {
      previous = localStorage.getItem(STORAGE_KEYS.appVersion);
    } catch {
      // unreadable storage counts as no earlier version
    }
    if (previous !== null && previous !== version) {
      console.log(`[App] Version changed: ${previous} → ${version}, clearing auth`);
      apiClient.clearToken();
      useAppStore.getState().clearServerAuth();
    }
    localStorage.setItem(STORAGE_KEYS.appVersion, version);
  } catch (e) {
    console.error("[App] Failed to get app version:", e);
  }
}

/** Opens the first channel of the first community when nothing is open. */
export function openFirstChannel(): void {
  const s = useAppStore.getState();
  if (s.dmMode || s.currentChannelId || s.servers.length === 0) return;
  const channel = firstChannelDeep(s.servers[0]);
  if (channel) s.setCurrentChannel(channel.id);
}

/**
 * The messages view shows one of its conversations or its empty state, never a community channel: a
 * channel left open on the way in (the lists still loading) gives way to the remembered conversation,
 * else the newest, else nothing, and nothing gives way to a conversation once the lists hold one. A
 * conversation not listed yet (one just opened with a friend) stays, and so does the empty view after
 * the user closed the open one (the id "").
 */
export function keepConversationInMessagesView(): void {
  const s = useAppStore.getState();
  if (!s.dmMode) return;
  const open = s.currentChannelId;
  if (open === "" || (open !== null && !findChannel(s.servers, open))) return;
  const all = [...s.dmChannels, ...s.groupChannels].sort(byLastMessageDesc);
  const next = (all.find((c) => c.id === s.lastDMChannelId) ?? all[0])?.id ?? null;
  if (next !== open) s.setCurrentChannel(next);
}

/** The gateway-token synchronisation, then the gateway link. */
export async function connectGateway(): Promise<void> {
  if (await syncGatewayToken()) {
    // A hand-written "gateway" file names another service: load the pages again so that every part uses
    // it from this start on. The stored address now matches, so this happens once.
    console.log("[Config] Service address changed in the gateway file, reloading");
    location.reload();
    return;
  }
  try {
    await GatewayLink.connect();
  } catch (e) {
    console.error("[App] Gateway WebSocket connect failed:", e);
  }
}

export interface StartupHooks {
  hideWizard: () => void;
  /** The first-start check has decided, whichever way. */
  checked?: () => void;
}

let started = false;

/** The once-per-page steps (the wizard check, the version check, the first channel); the frame runs the update check. */
export function runStartup(hooks: StartupHooks): void {
  if (started) return;
  started = true;
  void firstStartCheck().then((skip) => {
    if (skip) hooks.hideWizard();
    hooks.checked?.();
  });
  void versionCheck();
  openFirstChannel();
}
