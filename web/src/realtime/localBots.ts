// This machine's bots: their ids decide which messages the agent bridges answer, and their identities
// (id, token, service address per agent) let the native agent deletion recognise agents made here.
import { apiClient, type BotsAnswer } from "../api";
import { APP_CONFIG_KEYS, commands, getMachineHash, serviceBaseUrl, STORAGE_KEYS } from "../native";
import { getLocalBotIds, setLocalBotIds as setCachedBotIds } from "../store";

/** The bots of the device whose id is the machine hash; none when the answer has no such device. */
function botsOfDevice(answer: BotsAnswer | null | undefined, machineHash: string): { bot_id: string; token?: unknown }[] {
  const devices = Array.isArray(answer?.devices) ? answer.devices : [];
  const device = devices.find((d) => d?.device_id === machineHash);
  return Array.isArray(device?.bots) ? device.bots.filter((b) => b && typeof b === "object") : [];
}

function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function writeStorage(ids: string[]): void {
  try {
    localStorage.setItem(STORAGE_KEYS.localBotIds, JSON.stringify(ids));
  } catch {
    // the file keeps them
  }
}

/** This machine's bot ids; the store's cache holds the same list. */
export function localBotIds(): string[] {
  return getLocalBotIds();
}

/**
 * Replaces the list and saves it in the "bot_ids" file and in local storage. Both are written: a stale
 * local copy would otherwise be taken for the newer list at the next load.
 */
export async function setLocalBotIds(ids: string[]): Promise<void> {
  setCachedBotIds(ids);
  writeStorage(ids);
  try {
    await commands.writeCorvelConfig(APP_CONFIG_KEYS.botIds, { bot_ids: ids });
    console.log("[ServerSync] Saved bot_ids to file:", ids.length);
  } catch (e) {
    console.warn("[ServerSync] Failed to save bot_ids to file:", e);
  }
  console.log("[ServerSync] Local bot IDs set:", ids);
}

/**
 * Page load: the local-storage list at once, so the first messages already know the local bots; then
 * the "bot_ids" file, which wins when it holds a list. The local list is copied into the file only when
 * the file has none: copied before the file is read, it would decide the race it is meant to lose.
 */
export function loadLocalBotIds(): Promise<void> {
  let stored: string[] = [];
  try {
    const raw = localStorage.getItem(STORAGE_KEYS.localBotIds);
    const parsed: unknown = raw === null ? null : JSON.parse(raw);
    stored = idList(parsed);
    if (stored.length > 0) {
      setCachedBotIds(stored);
      console.log("[ServerSync] Restored localBotIds from localStorage (init):", stored);
    }
  } catch (e) {
    console.warn("[ServerSync] Failed to restore localBotIds:", e);
  }

  return (async () => {
    let ids: string[] = [];
    try {
      const saved = await commands.readCorvelConfig<{ bot_ids?: unknown } | null>(APP_CONFIG_KEYS.botIds);
      ids = idList(saved?.bot_ids);
      if (ids.length > 0) console.log("[ServerSync] Loaded bot_ids from file:", ids.length);
    } catch {
      // no file: the local-storage list stands
    }
    if (ids.length === 0 && stored.length > 0) {
      ids = stored;
      console.log("[ServerSync] Loaded bot_ids from localStorage (fallback):", ids.length);
      commands.writeCorvelConfig(APP_CONFIG_KEYS.botIds, { bot_ids: ids }).catch(() => undefined);
    }
    if (ids.length > 0) {
      setCachedBotIds(ids);
      console.log("[ServerSync] Overridden localBotIds from file:", ids);
    }
  })();
}

/** Re-reads which of the user's bots live on this machine, then rewrites their identities. */
export async function refreshLocalBotIds(userId: string): Promise<void> {
  try {
    const machineHash = await getMachineHash();
    const answer = await apiClient.getBots(userId, machineHash);
    const ids = botsOfDevice(answer, machineHash).map((b) => String(b.bot_id));
    await setLocalBotIds(ids);
    console.log(`[ServerSync] Local bot IDs refreshed (machineHash=${machineHash}):`, ids);
    void writeBotIdentity(userId, machineHash);
  } catch (e) {
    console.error("[ServerSync] refreshLocalBotIds failed:", e);
  }
}

export interface BotIdentity {
  bot_id: string;
  token: string;
  api_url: string;
}

/**
 * Writes "bot-identity": for each agent of this machine bound to one of its bots, the bot's id and token.
 * The tokens make the file owner-only; they never reach a log line.
 */
export async function writeBotIdentity(userId: string, machineHash: string): Promise<void> {
  try {
    const tokens = new Map<string, string>();
    for (const bot of botsOfDevice(await apiClient.getBots(userId, machineHash), machineHash)) {
      if (typeof bot.token === "string" && bot.token.trim() !== "") tokens.set(String(bot.bot_id), bot.token.trim());
    }
    const answer = await apiClient.getOpenClawAgents(machineHash);
    const devices = Array.isArray(answer?.devices) ? answer.devices : [];
    const device = devices.find((d) => d?.device_id === machineHash) ?? devices[0];
    const entries: [string, BotIdentity][] = [];
    for (const agent of Array.isArray(device?.agents) ? device.agents : []) {
      const botId = agent?.binding?.bot_id;
      if (botId === undefined || botId === null || typeof agent.id !== "string") continue;
      const token = tokens.get(String(botId));
      if (!token) continue;
      entries.push([agent.id.replace(/^openclaw\//, ""), { bot_id: String(botId), token, api_url: serviceBaseUrl }]);
    }
    // fromEntries makes every agent id an own key, "__proto__" included.
    const identity = Object.fromEntries(entries);
    await commands.writeCorvelConfig(APP_CONFIG_KEYS.botIdentity, identity);
    try {
      await commands.restrictConfigFile(APP_CONFIG_KEYS.botIdentity);
    } catch {
      // the write stands; the file keeps the mode the native side gave it
    }
    console.log("[ServerSync] Bot identity written for agents:", Object.keys(identity));
  } catch (e) {
    console.error("[ServerSync] writeBotIdentity failed:", e);
  }
}
