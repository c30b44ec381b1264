// This machine's bot ids, so a message from one of them is shown as a bot even when the service says
// "user". The real-time channel replaces the list and writes "local_bot_ids" itself.

const STORAGE_KEY = "local_bot_ids";

function loadStored(): string[] {
  try {
    const raw = localStorage.getItem(STORAGE_KEY);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

let localBotIds: string[] = loadStored();

export function getLocalBotIds(): string[] {
  return [...localBotIds];
}

/** In memory only. */
export function setLocalBotIds(ids: string[]): void {
  localBotIds = [...ids];
}
