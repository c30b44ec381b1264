// The community service's real-time channel and presence reporting. The page's start-up calls
// `initRealtime` and the frame the rest, in a fixed order; they do nothing until the channel and presence
// are built.

export type ChannelState = "disconnected" | "connecting" | "connected";

/** The page's one real-time channel. */
export const ServerSync = {
  connect(): void {},
  disconnect(): void {},
  getState(): ChannelState {
    return "disconnected";
  },
  isConnected(): boolean {
    return false;
  },
};

/** Loads this machine's bot ids from local storage, then from app-config "bot_ids". */
export function loadLocalBotIds(): void {}

/** Start-up: the local bot ids, before any message is stored or any bot reports its presence. */
export function initRealtime(): void {
  loadLocalBotIds();
}

/** Re-reads which of the user's bots live on this machine. */
export async function refreshLocalBotIds(_userId: string): Promise<void> {}

/** The signed-in user's heartbeat. */
export function useHeartbeat(): void {}

/** Presence of this machine's bots, with its gateway-event listeners. */
export function useBotPresence(): void {}
