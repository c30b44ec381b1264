import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing";

const BOTS = {
  devices: [
    {
      device_id: "hash-1",
      bots: [
        { bot_id: "210000001", name: "b" },
        { bot_id: "210000002", name: "b" },
      ],
    },
    { device_id: "other", bots: [{ bot_id: "210000003", name: "b" }] },
  ],
};

async function load({ bound = ["210000001"] }: { bound?: string[] } = {}) {
  vi.resetModules();
  const { useAppStore: store } = await import("../store");
  const { apiClient } = await import("../api");
  const { createBotPresence } = await import("./botPresence");
  const api = {
    getBots: vi.spyOn(apiClient, "getBots").mockResolvedValue(BOTS),
    getBotAgentBinding: vi
      .spyOn(apiClient, "getBotAgentBinding")
      .mockImplementation(async (id) => (bound.includes(id) ? { bound: true, agent_id: "openclaw/x" } : { bound: false })),
    batchGetOnlineStatus: vi.spyOn(apiClient, "batchGetOnlineStatus").mockResolvedValue({ "210000003": "online" }),
    syncBotStatus: vi.spyOn(apiClient, "syncBotStatus").mockResolvedValue({}),
    botOffline: vi.spyOn(apiClient, "botOffline").mockResolvedValue({}),
  };
  store.getState().setServerAuth("tok", { id: "100001" });
  return { store, api, presence: createBotPresence() };
}

beforeEach(() => {
  installMockBridge({ get_machine_hash: () => "hash-1" });
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

describe("bot presence", () => {
  it("reports the bound bots of this machine once per sign-in and refreshes every bot's status", async () => {
    const { store, api, presence } = await load();
    store.getState().setDMChannels([
      { id: "a", friendId: "123456789" },
      { id: "b", friendId: "12345678a" },
    ]);
    store.getState().setMembers([{ id: "bot-x", name: "x", memberType: "bot" }]);
    await presence.syncToServer();
    await presence.syncToServer();
    expect(api.syncBotStatus.mock.calls).toEqual([["hash-1", "100001", ["210000001"]]]);
    expect(api.batchGetOnlineStatus).toHaveBeenCalledOnce();
    expect(new Set(api.batchGetOnlineStatus.mock.calls[0][1])).toEqual(new Set(["210000001", "210000002", "210000003", "123456789", "bot-x"]));
    expect(store.getState().botOnlineStatuses).toMatchObject({ "210000001": "online", "210000002": "offline", "210000003": "online" });
    expect(store.getState().botOnlineStatuses).not.toHaveProperty("12345678a");
  });

  it("a machine without bound bots reports none online, but still goes offline on a gateway disconnect", async () => {
    const { store, api, presence } = await load({ bound: [] });
    await presence.syncToServer();
    expect(api.syncBotStatus).not.toHaveBeenCalled();
    presence.onGatewayDisconnected();
    await vi.waitFor(() => expect(api.botOffline).toHaveBeenCalledWith("hash-1", "100001"));
    expect(store.getState().connected).toBe(false);
  });

  it("the gateway's events, the 60 s timer and the unload beacon, all released on detach", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { store, api, presence } = await load();
    const { initEventSink } = await import("../native");
    initEventSink();
    const beacon = vi.fn(() => true);
    vi.stubGlobal("navigator", { ...navigator, sendBeacon: beacon });
    const detach = presence.attach();
    await new Promise((r) => setTimeout(r, 0));

    window.__ULMARO_EVENTS__!.emit("gateway:connected", JSON.stringify({ scopes: [] }));
    await vi.waitFor(() => expect(api.syncBotStatus).toHaveBeenCalledTimes(1));
    expect(store.getState().connected).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.waitFor(() => expect(api.syncBotStatus).toHaveBeenCalledTimes(2));

    window.dispatchEvent(new Event("beforeunload"));
    expect(beacon).toHaveBeenCalledWith(
      "https://community.ulmaro.example/api/bot/offline",
      JSON.stringify({ machine_hash: "hash-1", uid: "100001" }),
    );

    detach();
    window.__ULMARO_EVENTS__!.emit("gateway:connected", "null");
    window.dispatchEvent(new Event("beforeunload"));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);
    expect(beacon).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });

  it("signing out reports the bots offline as the leaving session, which the client no longer holds; a refused one sends nothing", async () => {
    const { store, api, presence } = await load();
    const { apiClient } = await import("../api");
    const detach = presence.attach();
    await new Promise((r) => setTimeout(r, 0));
    presence.onSignOut("100001", "tok");
    expect(api.botOffline).not.toHaveBeenCalled();

    store.getState().logout();
    apiClient.clearToken();
    presence.onSignOut("100001", "tok");
    expect(api.botOffline.mock.calls).toEqual([["hash-1", "100001", "tok"]]);

    apiClient.tokenAlreadyCleared = true;
    presence.onSignOut("100001", "tok");
    expect(api.botOffline).toHaveBeenCalledOnce();
    detach();
  });

  it("a report asked for at once goes out only while the bots count as present and the presence is attached", async () => {
    const { api, presence } = await load();
    const { reportBotPresenceNow } = await import("./botPresence");
    const detach = presence.attach();
    await reportBotPresenceNow();
    expect(api.syncBotStatus).not.toHaveBeenCalled();

    presence.onSignIn();
    await vi.waitFor(() => expect(api.syncBotStatus).toHaveBeenCalledTimes(1));
    await reportBotPresenceNow();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);
    expect(api.syncBotStatus.mock.calls[1]).toEqual(["hash-1", "100001", ["210000001"]]);

    // Once the gateway went away the bots were reported offline; a new bot must not bring them back.
    presence.onGatewayDisconnected();
    await vi.waitFor(() => expect(api.botOffline).toHaveBeenCalledOnce());
    await reportBotPresenceNow();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);

    presence.onGatewayConnected();
    await vi.waitFor(() => expect(api.syncBotStatus).toHaveBeenCalledTimes(3));
    detach();
    await reportBotPresenceNow();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(3);
  });
});
