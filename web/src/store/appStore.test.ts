import { beforeEach, describe, expect, it, vi } from "vitest";
import type { IncomingServerMessage, PendingFile } from "./types";

// Each test loads a fresh store module, so what is in local storage at import time is what it restores.
async function freshStore() {
  vi.resetModules();
  const mod = await import("./appStore");
  const bots = await import("./localBotIds");
  return { store: mod.useAppStore, setLocalBotIds: bots.setLocalBotIds };
}

function msg(id: string, fields: Partial<IncomingServerMessage> = {}): IncomingServerMessage {
  return { id, senderId: "100001", senderName: "alice", content: "hi", timestamp: 1_000_000, mentionedIds: [], mentions: [], ...fields };
}

function stored(): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem("corvel-state")!);
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("addServerMessage", () => {
  it.each([
    { name: "same id replaces the entry", second: msg("a", { content: "edited", timestamp: 1_000_500 }), ids: ["a"], contents: ["edited"] },
    { name: "same content and sender within 30 s is skipped", second: msg("b", { timestamp: 1_029_999 }), ids: ["a"], contents: ["hi"] },
    { name: "30 s apart both stay", second: msg("b", { timestamp: 1_030_000 }), ids: ["a", "b"], contents: ["hi", "hi"] },
    { name: "another sender is a new message", second: msg("b", { senderId: "100002" }), ids: ["a", "b"], contents: ["hi", "hi"] },
  ])("$name", async ({ second, ids, contents }) => {
    const { store } = await freshStore();
    store.getState().addServerMessage("g1", msg("a", { status: "pending" }));
    store.getState().addServerMessage("g1", second);
    for (const map of [store.getState().serverMessages, store.getState().messages]) {
      expect(map.g1.map((m) => m.id)).toEqual(ids);
      expect(map.g1.map((m) => m.content)).toEqual(contents);
    }
  });

  it("confirms the kept message when its twin arrives by content", async () => {
    const { store } = await freshStore();
    store.getState().addServerMessage("g1", msg("tmp", { status: "pending" }));
    store.getState().addServerMessage("g1", msg("srv", { timestamp: 1_002_000 }));
    expect(store.getState().serverMessages.g1).toMatchObject([{ id: "tmp", status: "confirmed" }]);
    expect(store.getState().messages.g1).toMatchObject([{ id: "tmp", status: "confirmed" }]);
  });

  it("stores a sender from the local bot cache as a bot, whatever it claims", async () => {
    const { store, setLocalBotIds } = await freshStore();
    setLocalBotIds(["210000001"]);
    store.getState().addServerMessage("g1", msg("a", { senderId: "210000001", senderType: "user" }));
    store.getState().batchAddServerMessages("g1", [msg("b", { senderId: "210000001", content: "x" }), msg("c", { content: "y" })]);
    expect(store.getState().serverMessages.g1.map((m) => [m.id, m.senderType, m.status])).toEqual([
      ["a", "bot", "confirmed"],
      ["b", "bot", "confirmed"],
      ["c", "user", "confirmed"],
    ]);
  });

  it("batch adds only unknown ids and leaves the older map alone", async () => {
    const { store } = await freshStore();
    store.getState().addServerMessage("g1", msg("a"));
    const before = store.getState();
    store.getState().batchAddServerMessages("g1", [msg("a", { content: "dup" })]);
    expect(store.getState()).toBe(before);
    store.getState().batchAddServerMessages("g1", [msg("b", { content: "new" }), msg("a"), msg("b", { content: "again" })]);
    expect(store.getState().serverMessages.g1.map((m) => m.id)).toEqual(["a", "b"]);
    expect(store.getState().messages.g1.map((m) => m.id)).toEqual(["a"]);
  });

  it("replaces a temporary id and status in both maps", async () => {
    const { store } = await freshStore();
    store.getState().updateServerMessageStatus("none", "x", "failed");
    expect(store.getState().messages.none).toBeUndefined();
    store.getState().addServerMessage("g1", msg("tmp", { status: "pending" }));
    store.getState().updateServerMessageId("g1", "tmp", "9001");
    store.getState().updateServerMessageStatus("g1", "9001", "failed", "boom");
    for (const map of [store.getState().serverMessages, store.getState().messages]) {
      expect(map.g1).toMatchObject([{ id: "9001", status: "failed", error: "boom" }]);
    }
  });
});

describe("whether bots may hand work on to bots", () => {
  const tree = [
    {
      id: "c1",
      name: "c",
      channels: [
        { id: "g1", name: "top", allow_bot_at_members: false },
        {
          id: "k1",
          name: "k",
          type: "category",
          channels: [
            { id: "g2", name: "inner", allow_bot_at_members: false },
            { id: "g3", name: "silent" },
          ],
        },
      ],
    },
  ];
  it.each([
    { name: "the service's no at the top level", channel: "g1", chosen: undefined, allowed: false },
    { name: "the service's no inside a category", channel: "g2", chosen: undefined, allowed: false },
    { name: "a choice made here overrides the service", channel: "g2", chosen: true, allowed: true },
    { name: "a no made here where the service says nothing", channel: "g3", chosen: false, allowed: false },
    { name: "nothing said anywhere", channel: "g3", chosen: undefined, allowed: true },
    { name: "a channel not in the tree", channel: "g9", chosen: undefined, allowed: true },
  ])("$name", async ({ channel, chosen, allowed }) => {
    const { allowsBotAtMembers } = await import("./slices/communities");
    const channelBotRules = chosen === undefined ? {} : { [channel]: { allowBotAtMembers: chosen } };
    expect(allowsBotAtMembers({ servers: tree, channelBotRules }, channel)).toBe(allowed);
  });
});

describe("persistence", () => {
  it("keeps the last ten channels with 200 messages each and never the session", async () => {
    const { store } = await freshStore();
    const channels: Record<string, ReturnType<typeof msg>[]> = {};
    for (let c = 1; c <= 11; c++) {
      channels[`c${c}`] = Array.from({ length: 250 }, (_, i) => ({
        ...msg(`c${c}-${i}`),
        senderType: "user" as const,
        status: "confirmed" as const,
      }));
    }
    store.getState().setServerAuth("secret-token", { id: "100001", username: "alice" });
    store.setState({ messages: channels as never });
    for (let i = 0; i < 60; i++) store.getState().addNotification({ id: i });

    const { state, version } = stored();
    expect(version).toBe(0);
    const messages = state.messages as Record<string, { id: string }[]>;
    expect(Object.keys(messages)).toEqual(["c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"]);
    for (const list of Object.values(messages)) {
      expect(list).toHaveLength(200);
      expect(list[0].id).toMatch(/-50$/);
    }
    expect(state.notifications).toHaveLength(50);
    expect((state.notifications as { id: number }[])[0].id).toBe(59);
    for (const key of ["serverToken", "serverUser", "servers", "serverMessages", "pendingFiles", "secretPrompt"]) {
      expect(state).not.toHaveProperty(key);
    }
    expect(localStorage.getItem("corvel-state")).not.toContain("secret-token");
  });

  it("writes the stored copy again only when a stored field changed", async () => {
    const { store } = await freshStore();
    const writes = vi.spyOn(Storage.prototype, "setItem");
    const s = store.getState();
    s.setTotalExp(5);
    expect(writes).toHaveBeenCalledTimes(1);
    // Fields kept only in memory, or a stored field set to what it holds.
    s.setBotThinkingBots("g1", ["210000001"]);
    s.setTotalExp(5);
    expect(writes).toHaveBeenCalledTimes(1);
    s.addServerMessage("g1", msg("m1"));
    s.setTotalExp(6);
    expect(writes).toHaveBeenCalledTimes(3);
    expect(stored().state).toMatchObject({ totalExp: 6, messages: { g1: [{ id: "m1" }] } });
    // Once the stored copy is gone, the next change writes it whole again.
    store.persist.clearStorage();
    s.setBotThinkingBots("g1", []);
    expect(stored().state.totalExp).toBe(6);
  });

  it("restores stored fields one level deep over the defaults", async () => {
    localStorage.setItem("corvel-state", JSON.stringify({ state: { totalExp: 77, drafts: { g1: "half" }, serverToken: "forged" }, version: 0 }));
    const { store } = await freshStore();
    expect(store.getState().totalExp).toBe(77);
    expect(store.getState().drafts).toEqual({ g1: "half" });
    expect(store.getState().serverToken).toBeNull();
    expect(store.getState().currentServerId).toBe("server-1");
  });

  it.each([
    ["another version", JSON.stringify({ state: { totalExp: 77 }, version: 1 })],
    ["text that is not JSON", "{not json"],
    ["a JSON value that is not an object", "42"],
  ])("leaves the defaults for %s", async (_name, raw) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("corvel-state", raw);
    const { store } = await freshStore();
    expect(store.getState().totalExp).toBe(0);
    expect(store.getState().servers[0].id).toBe("server-1");
    expect(store.getState().messages["ch-2"].map((m) => m.id)).toEqual(["msg-1", "msg-2", "msg-3"]);
  });

  it("survives a storage that throws on every call", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    const { store } = await freshStore();
    store.getState().addExp(5);
    expect(store.getState().totalExp).toBe(5);
    expect(warn).toHaveBeenCalledWith("[Store] localStorage quota exceeded, giving up persist:", expect.any(Error));
  });
});

describe("local bot-id cache", () => {
  it.each([
    ['["210000001","210000002"]', ["210000001", "210000002"]],
    ["{broken", []],
    ['{"bot_ids":["1"]}', []],
  ])("loads %s", async (raw, expected) => {
    localStorage.setItem("local_bot_ids", raw);
    vi.resetModules();
    const { getLocalBotIds } = await import("./localBotIds");
    expect(getLocalBotIds()).toEqual(expected);
  });
});

describe("actions", () => {
  it("setServers with an empty list clears the selection", async () => {
    const { store } = await freshStore();
    store.getState().setCurrentChannel("ch-1");
    store.getState().setServers([]);
    expect(store.getState()).toMatchObject({ servers: [], currentServerId: null, currentChannelId: null });
  });

  it("replaceServers keeps the open community and channel while they are still listed", async () => {
    const { store } = await freshStore();
    const s = () => store.getState();
    const a = { id: "a", name: "A", channels: [{ id: "ga", name: "ga" }] };
    const b = { id: "b", name: "B", channels: [{ id: "k", name: "K", channels: [{ id: "gb", name: "gb" }] }] };
    s().setServers([a, b]);
    s().setCurrentServer("b");
    s().setCurrentChannel("gb");
    s().replaceServers([b, a]);
    expect(s()).toMatchObject({ currentServerId: "b", currentChannelId: "gb" });
    s().replaceServers([a, { ...b, channels: [] }]);
    expect(s()).toMatchObject({ currentServerId: "b", currentChannelId: null });
    s().replaceServers([a]);
    expect(s()).toMatchObject({ currentServerId: "a", currentChannelId: null });
  });

  it("edits the channel tree at the top level and one level down", async () => {
    const { store } = await freshStore();
    const s = () => store.getState();
    s().setServers([{ id: "s", name: "S", channels: [{ id: "cat", name: "C", channel_type: "category" }] }]);
    s().addChannel("s", { id: "a", name: "A", category_id: "cat" });
    s().addChannel("s", { id: "lost", name: "L", category_id: "missing" });
    s().addChannel("s", { id: "top", name: "T" });
    s().renameChannel("s", "a", "A2");
    s().setChannelDescription("s", "top", "d");
    expect(s().servers[0].channels).toEqual([
      { id: "cat", name: "C", channel_type: "category", channels: [{ id: "a", name: "A2", category_id: "cat" }] },
      { id: "top", name: "T", description: "d" },
    ]);
    s().deleteChannel("s", "a");
    s().deleteCategory("s", "cat");
    expect(s().servers[0].channels.map((n) => n.id)).toEqual(["top"]);
  });

  it("adds at most six attachments per channel and releases previews", async () => {
    const { store } = await freshStore();
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const file = (id: string): PendingFile => ({
      id,
      file: new File(["x"], `${id}.txt`),
      previewUrl: `blob:${id}`,
      isImage: false,
      displayName: id,
      status: "pending",
    });
    for (let i = 1; i <= 7; i++) store.getState().addPendingFile("g1", file(`f${i}`));
    expect(store.getState().pendingFiles.g1.map((f) => f.id)).toEqual(["f1", "f2", "f3", "f4", "f5", "f6"]);
    store.getState().removePendingFile("g1", "f1");
    store.getState().clearPendingFiles("g1");
    expect(revoke.mock.calls.map((c) => c[0])).toEqual(["blob:f1", "blob:f2", "blob:f3", "blob:f4", "blob:f5", "blob:f6"]);
    expect(store.getState().pendingFiles).toEqual({});
  });

  it("counts event feedback only while a bot works in the channel", async () => {
    const { store } = await freshStore();
    const s = () => store.getState();
    s().addChannelEventFeedback("g1");
    expect(s().channelEventFeedbacks.g1).toBeUndefined();
    s().setBotThinkingBots("g1", ["210000001"]);
    s().addChannelEventFeedback("g1");
    s().addChannelEventFeedback("g1");
    expect(s().channelEventFeedbacks.g1).toBe(2);
    s().removeBotThinking("g1", "210000001");
    expect(s().botThinkingBots).toEqual({});
    s().addChannelEventFeedback("g1");
    expect(s().channelEventFeedbacks.g1).toBe(2);
    s().setBotThinking("g1", true);
    s().addChannelEventFeedback("g1");
    expect(s().channelEventFeedbacks.g1).toBe(3);
  });

  it("logout clears the session and the older message map", async () => {
    const { store } = await freshStore();
    store.getState().setServerAuth("t", { id: "1", username: "u" });
    store.getState().setConnected(true);
    store.getState().logout();
    expect(store.getState()).toMatchObject({
      serverToken: null,
      serverUser: null,
      currentServerId: null,
      currentChannelId: null,
      connected: false,
      servers: [],
      messages: {},
    });
  });

  describe("one person's data never reaches the next", () => {
    // Everything alice leaves in the store, each field marked with her name or her ids.
    function aliceWasHere(store: Awaited<ReturnType<typeof freshStore>>["store"]) {
      const s = store.getState();
      s.setServerAuth("t-alice", { id: "100001", username: "alice" });
      s.setServers([{ id: "c-alice", name: "alice-community", channels: [{ id: "g-alice", name: "alice-channel", type: "group" }] }]);
      s.setCurrentChannel("g-alice");
      s.setServerCommunities([{ id: "c-alice", name: "alice-community" }] as never);
      s.setServerChannels("c-alice", [{ id: "g-alice", name: "alice-channel" }]);
      s.addServerMessage("g-alice", msg("m-alice", { content: "alice-secret" }));
      s.setMembers([{ user_id: "alice-member", username: "alice-member" }] as never);
      s.setMemberAvatars("g-alice", [{ user_id: "alice-member", avatar: "/alice.png" }]);
      s.setDraft("g-alice", "alice-draft");
      s.setFriends([{ id: "alice-friend" }] as never);
      s.setDMChannels([{ id: "99alice" }] as never);
      s.setGroupChannels([{ id: "alice95" }] as never);
      s.addNotification({ id: "alice-note", type: "friend_request", isRead: false });
      s.setChannelUnreadCounts({ "g-alice": 4 });
      s.setChannelBotRule("g-alice", { allowBotAtMembers: false } as never);
      s.setBotOnlineStatus("alice-bot", "online");
      s.setBotThinkingBots("g-alice", ["alice-bot"]);
      s.setBotSession("alice-bot", "agent:alice");
      s.toggleCategoryCollapse("alice-category");
      s.setTotalExp(77);
      s.setLastDMChannelId("99alice");
      s.setAddMembersModal({ open: true, channelId: "g-alice", channelName: "alice-channel" });
      s.setUserSettingsOpen(true, "account");
      s.setQuotedMessage(store.getState().serverMessages["g-alice"][0]);
    }
    const nothingOfAlice = (store: Awaited<ReturnType<typeof freshStore>>["store"]) => {
      const text = JSON.stringify(store.getState()) + (localStorage.getItem("corvel-state") ?? "");
      expect(text).not.toContain("alice");
      expect(store.getState()).toMatchObject({ totalExp: 0, userSettingsOpen: false, addMembersModal: { open: false } });
    };

    it("sign-out forgets her and keeps what belongs to the machine", async () => {
      const { store, setLocalBotIds } = await freshStore();
      aliceWasHere(store);
      store.getState().setTitleBarColor({ name: "蓝", value: "#123456" } as never);
      store.getState().toggleMemberSidebar();
      setLocalBotIds(["210000001"]);
      store.getState().logout();
      nothingOfAlice(store);
      const { getLocalBotIds } = await import("./localBotIds");
      expect(getLocalBotIds()).toEqual([]);
      expect(store.getState()).toMatchObject({ memberSidebarOpen: false, titleBarColor: { value: "#123456" } });
    });

    it("someone else signing in after a refused session and a restart sees nothing of her", async () => {
      let { store } = await freshStore();
      aliceWasHere(store);
      store.getState().clearServerAuth();
      ({ store } = await freshStore());
      store.getState().setServerAuth("t-dave", { id: "100004", username: "dave" });
      nothingOfAlice(store);
    });

    it("she signing in again after a restart finds her drafts and notifications", async () => {
      let { store } = await freshStore();
      aliceWasHere(store);
      ({ store } = await freshStore());
      store.getState().setServerAuth("t-alice-2", { id: "100001", username: "alice" });
      expect(store.getState().drafts).toEqual({ "g-alice": "alice-draft" });
      expect(store.getState().notifications.map((n) => n.id)).toEqual(["alice-note"]);
    });
  });

  it("a poll after 全部已读 leaves held notifications read, also after a restart, and adds new ones unread", async () => {
    const polled = (ids: string[]) => ids.map((id) => ({ id, type: "friend_request", isRead: false }));
    let { store } = await freshStore();
    for (const n of polled(["n1", "n2"])) store.getState().addNotification(n);
    store.getState().markAllNotificationsAsRead();
    for (const n of polled(["n1", "n2"])) store.getState().addNotification(n);
    expect(store.getState().notifications.map((n) => [n.id, n.isRead])).toEqual([
      ["n2", true],
      ["n1", true],
    ]);

    ({ store } = await freshStore());
    for (const n of polled(["n1", "n2", "n3"])) store.getState().addNotification(n);
    expect(store.getState().notifications.map((n) => [n.id, n.isRead])).toEqual([
      ["n3", false],
      ["n2", true],
      ["n1", true],
    ]);
  });
});
