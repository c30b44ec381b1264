// Presence of this machine's bots at the service: online while the local gateway is connected, offline
// when it goes away or the page unloads, and the store's map of bot statuses kept fresh every 60 s.
import { apiClient } from "../api";
import { getMachineHash, listen, serviceBaseUrl } from "../native";
import { useAppStore } from "../store";

export const PRESENCE_INTERVAL_MS = 60_000;

/** Other lists (conversation partners, members) name bots only by the form of the id. */
const BOT_ID = /^\d{9}$/;

function devicesOf(answer: unknown): { device_id?: unknown; bots?: unknown }[] {
  const devices = (answer as { devices?: unknown } | null)?.devices;
  return Array.isArray(devices) ? devices.filter((d) => d && typeof d === "object") : [];
}

function botIdsOf(device: { bots?: unknown } | undefined): string[] {
  const bots = Array.isArray(device?.bots) ? device.bots : [];
  return bots.map((b: { bot_id?: unknown } | null) => String(b?.bot_id ?? "")).filter((id) => id !== "");
}

function markBots(ids: string[], status: "online" | "offline"): void {
  if (ids.length === 0) return;
  useAppStore.getState().setBotOnlineStatuses(Object.fromEntries(ids.map((id) => [id, status])));
}

export interface BotPresence {
  syncToServer(): Promise<void>;
  reportOffline(): Promise<void>;
  onGatewayConnected(): void;
  onGatewayDisconnected(): void;
  onSignIn(): void;
  /**
   * `userId` and `session` are the person whose session this was and its token; nothing is sent while
   * they are still signed in.
   */
  onSignOut(userId: string, session: string | null): void;
  /** While the bots count as present (signed in, no disconnect since), reports them again at once. */
  reportNow(): Promise<void>;
  /** Listens to the gateway events and the page's unload; the returned function releases everything. */
  attach(): () => void;
}

/** The frame's presence while it is attached, for screens that change which bots this machine has. */
let attached: BotPresence | null = null;

/**
 * This machine's bots reported to the service again at once. A new device starts offline at the service and
 * only a report marks it online: without this the first bot's machine would show offline until the next
 * periodic report.
 */
export async function reportBotPresenceNow(): Promise<void> {
  await attached?.reportNow();
}

export function createBotPresence(): BotPresence {
  let machineHash = "";
  let synced = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const signedIn = () => useAppStore.getState().serverUser;

  async function hash(): Promise<string> {
    if (machineHash === "") machineHash = await getMachineHash();
    return machineHash;
  }

  /** This machine's bots that are bound to an agent. */
  async function localBoundBots(userId: string): Promise<string[]> {
    try {
      const h = await hash();
      const device = devicesOf(await apiClient.getBots(userId)).find((d) => d.device_id === h);
      if (!device) {
        console.log("[useBotPresence] No local bots for machine:", h);
        return [];
      }
      const all = botIdsOf(device);
      const kept: string[] = [];
      for (const botId of all) {
        try {
          const binding = await apiClient.getBotAgentBinding(botId);
          if (binding?.bound === true && typeof binding.agent_id === "string" && binding.agent_id !== "") kept.push(botId);
        } catch {
          // a bot whose binding cannot be read is not reported
        }
      }
      console.log("[useBotPresence] Local bots with agent binding:", kept.length, "/", all.length);
      return kept;
    } catch (e) {
      console.error("[useBotPresence] getLocalBotIds failed:", e);
      return [];
    }
  }

  async function refreshAllBotStatuses(userId: string): Promise<void> {
    try {
      const ids = new Set<string>();
      try {
        for (const device of devicesOf(await apiClient.getBots(userId))) for (const id of botIdsOf(device)) ids.add(id);
      } catch {
        // the other lists still count
      }
      const s = useAppStore.getState();
      for (const c of s.dmChannels) if (c.friendId && BOT_ID.test(c.friendId)) ids.add(c.friendId);
      for (const m of s.members) if (m.memberType === "bot" || BOT_ID.test(m.id)) ids.add(m.id);
      if (ids.size === 0) return;
      const answer = await apiClient.batchGetOnlineStatus([], [...ids]);
      const statuses = Object.fromEntries(
        [...ids].map((id): [string, "online" | "offline"] => [id, answer?.[id] === "online" ? "online" : "offline"]),
      );
      useAppStore.getState().setBotOnlineStatuses(statuses);
      console.log(`[useBotPresence] Refreshed ${ids.size} bot statuses from server`);
    } catch (e) {
      console.error("[useBotPresence] refreshAllBotStatuses failed:", e);
    }
  }

  /** Every bot's status refreshed, then this machine's bound bots reported online; answers those bots. */
  async function reportOnline(userId: string): Promise<string[]> {
    await refreshAllBotStatuses(userId);
    const bots = await localBoundBots(userId);
    markBots(bots, "online");
    if (bots.length > 0) await apiClient.syncBotStatus(await hash(), userId, bots);
    return bots;
  }

  async function syncToServer(): Promise<void> {
    const user = signedIn();
    if (!user || synced) return;
    try {
      const bots = await reportOnline(user.id);
      synced = true;
      console.log(`[useBotPresence] Sync complete: ${bots.length} local bots online`);
    } catch (e) {
      console.error("[useBotPresence] Sync failed:", e);
    }
  }

  async function reportOffline(): Promise<void> {
    const user = signedIn();
    if (!user) return;
    try {
      const bots = await localBoundBots(user.id);
      markBots(bots, "offline");
      await apiClient.botOffline(await hash(), user.id);
      synced = false;
      console.log(`[useBotPresence] Reported offline, ${bots.length} bots`);
    } catch (e) {
      console.error("[useBotPresence] Offline report failed:", e);
    }
  }

  async function tick(): Promise<void> {
    const user = signedIn();
    if (!user) return;
    try {
      await reportOnline(user.id);
    } catch (e) {
      console.error("[useBotPresence] Heartbeat failed:", e);
    }
  }

  function startTimer(): void {
    if (timer !== null) return;
    timer = setInterval(() => void tick(), PRESENCE_INTERVAL_MS);
  }

  function stopTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  /** A beacon still leaves while the page goes away; it cannot carry the bearer, and its body is plain text. */
  function onBeforeUnload(): void {
    const user = signedIn();
    if (!user) return;
    const body = JSON.stringify({ machine_hash: machineHash, uid: user.id });
    navigator.sendBeacon(`${serviceBaseUrl}/api/bot/offline`, body);
  }

  function onGatewayConnected(): void {
    console.log("[useBotPresence] Gateway connected, syncing...");
    synced = false;
    void syncToServer();
    startTimer();
    useAppStore.getState().setConnected(true);
  }

  function onGatewayDisconnected(): void {
    console.log("[useBotPresence] Gateway disconnected, reporting offline...");
    stopTimer();
    void reportOffline();
    useAppStore.getState().setConnected(false);
  }

  const presence: BotPresence = {
    syncToServer,
    reportOffline,
    async reportNow() {
      if (timer !== null) await tick();
    },
    onGatewayConnected,
    onGatewayDisconnected,
    onSignIn() {
      synced = false;
      stopTimer();
      void syncToServer();
      startTimer();
    },
    onSignOut(userId, session) {
      stopTimer();
      synced = false;
      if (signedIn()?.id === userId) return;
      // Nothing else tells the service that these bots stopped answering: sent with the leaving person's
      // session, which the REST client no longer holds. A session the service already refused has nothing
      // to send with.
      if (session === null || apiClient.sessionRefused) return;
      if (machineHash === "") {
        console.warn("[useBotPresence] Signed out before the machine hash was known; no offline report");
        return;
      }
      apiClient.botOffline(machineHash, userId, session).then(
        () => console.log("[useBotPresence] Reported offline at sign-out"),
        (e: unknown) => console.error("[useBotPresence] Offline report failed:", e),
      );
    },
    attach() {
      let live = true;
      attached = presence;
      const stops: (() => void)[] = [];
      const keep = (pending: Promise<() => void>) => pending.then((stop) => (live ? stops.push(stop) : stop())).catch(() => undefined);
      void keep(listen("gateway:connected", onGatewayConnected));
      void keep(listen("gateway:disconnected", onGatewayDisconnected));
      window.addEventListener("beforeunload", onBeforeUnload);
      // Held for the beacon, which has no time to ask.
      void hash().catch(() => undefined);
      return () => {
        live = false;
        if (attached === presence) attached = null;
        for (const stop of stops) stop();
        window.removeEventListener("beforeunload", onBeforeUnload);
        stopTimer();
      };
    },
  };
  return presence;
}
