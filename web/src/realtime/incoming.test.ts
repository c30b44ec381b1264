import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Conversation } from "../store";

// A fresh page for each test: the store, the REST client and the channel's memories start empty.
async function load() {
  vi.resetModules();
  const { useAppStore: store } = await import("../store");
  const { apiClient } = await import("../api");
  const { handleIncoming } = await import("./incoming");
  const { registerBridgeHandlers } = await import("./bridges");
  const { markSent } = await import("./registers");
  const bridge = {
    handleDirectMessage: vi.fn(async () => {}),
    handleGroupMention: vi.fn(async () => {}),
    handleMpMessage: vi.fn(async () => {}),
    isBridgePost: vi.fn((_id: string) => false),
  };
  registerBridgeHandlers(bridge);
  const api = {
    updateReadStatus: vi.spyOn(apiClient, "updateReadStatus").mockResolvedValue(undefined),
    updateChannelReadStatus: vi.spyOn(apiClient, "updateChannelReadStatus").mockResolvedValue(undefined),
    getChannelMembers: vi.spyOn(apiClient, "getChannelMembers").mockResolvedValue([{ member_id: "100002" }, { user_id: "210000001" }]),
    getDMs: vi.spyOn(apiClient, "getDMs"),
    getCommunitiesWithPermission: vi.spyOn(apiClient, "getCommunitiesWithPermission").mockResolvedValue([]),
  };
  store.getState().setServerAuth("tok", { id: "100001" });
  const push = (frame: unknown) => handleIncoming(typeof frame === "string" ? frame : JSON.stringify(frame));
  const setBots = async (ids: string[]) => (await import("../store")).setLocalBotIds(ids);
  return { store, api, bridge, push, setBots, markSent };
}

const chat = (fields: Record<string, unknown> = {}) => ({
  type: "new_message",
  message_id: "1767700000000001",
  channel_id: "g1001",
  sender_id: "100002",
  sender_name: "bob",
  content: "hi",
  timestamp: 1_767_700_000_000,
  ...fields,
});

const conversation = (id: string, friendId: string, unreadCount = 0): Conversation => ({ id, friendId, unreadCount });

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe("incoming chat messages", () => {
  it("our own message coming back confirms the pending copy; a recently handled id is not stored again", async () => {
    const { store, push, markSent } = await load();
    store.getState().addServerMessage("g1001", {
      id: "m1",
      senderId: "100001",
      senderName: "alice",
      content: "x",
      timestamp: 1,
      mentionedIds: [],
      mentions: [],
      status: "pending",
    });
    push(chat({ message_id: "m1", sender_id: "100001", content: "x" }));
    expect(store.getState().serverMessages.g1001).toMatchObject([{ id: "m1", status: "confirmed" }]);
    markSent("m2");
    push(chat({ message_id: "m2" }));
    push(chat({ message_id: "m3", content: "new" }));
    push(chat({ message_id: "m3", content: "new" }));
    expect(store.getState().serverMessages.g1001.map((m) => m.id)).toEqual(["m1", "m3"]);
  });

  it("stores what it got as text, lists given as JSON texts included, and the continue line removed", async () => {
    const { store, push } = await load();
    push(
      chat({
        content: '<img src=x onerror=alert(1)>\n{"msg_continue":"true"}',
        mentioned_ids: '["210000002"]',
        mentions: '[{"user_id":"210000002","name":"分析师","offset":0,"length":4}]',
        sender_name: undefined,
        sender_type: "bot",
      }),
    );
    expect(store.getState().serverMessages.g1001[0]).toMatchObject({
      content: "<img src=x onerror=alert(1)>",
      senderName: "Unknown",
      senderType: "bot",
      mentionedIds: ["210000002"],
      mentions: [{ userId: "210000002", name: "分析师", offset: 0, length: 4 }],
    });
  });

  it("another user's messages in the open direct message mark it read at most once a second", async () => {
    const { store, api, push } = await load();
    store.getState().setDMChannels([conversation("99100001100002", "100002", 3)]);
    store.getState().setCurrentChannel("99100001100002");
    for (const id of ["a1", "a2", "a3"]) push(chat({ message_id: id, channel_id: "99100001100002" }));
    expect(api.updateReadStatus.mock.calls).toEqual([["99100001100002", "a1"]]);
    expect(store.getState().dmChannels[0].unreadCount).toBe(0);
    // An open community channel with unread messages is marked read and its count cleared.
    store.getState().setChannelUnreadCounts({ g1001: 2 });
    store.getState().setCurrentChannel("g1001");
    push(chat({ message_id: "b1" }));
    expect(api.updateChannelReadStatus.mock.calls).toEqual([["g1001", "b1"]]);
    expect(store.getState().channelUnreadCounts).toEqual({});
  });

  it("a group chat that is not open moves to the top with one more unread", async () => {
    const { store, push } = await load();
    store.getState().setGroupChannels([conversation("1000019501", "1000019501", 1), conversation("1000019502", "1000019502")]);
    push(chat({ message_id: "g1", channel_id: "1000019502", content: "群里好" }));
    expect(store.getState().groupChannels.map((c) => [c.id, c.unreadCount, c.lastMessage])).toEqual([
      ["1000019502", 1, "群里好"],
      ["1000019501", 1, undefined],
    ]);
  });

  it("a local bot stays in the working row while it says it continues", async () => {
    const { store, push, setBots } = await load();
    await setBots(["210000001"]);
    push(chat({ message_id: "c1", sender_id: "210000001", content: '第一段\n{"msg_continue":"true"}' }));
    expect(store.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    push(chat({ message_id: "c2", sender_id: "210000001", content: "完毕" }));
    expect(store.getState().botThinkingBots.g1001).toBeUndefined();
  });

  it("the echo of this page's own bridge post leaves the working row and the hand-over to the bridge", async () => {
    const { store, push, setBots, bridge } = await load();
    await setBots(["210000001", "210000002"]);
    store.getState().setBotThinkingBots("g1001", ["210000001"]);
    bridge.isBridgePost.mockImplementation((id: string) => id === "b1");
    // The bridge posted the first part without its marker and keeps the bot working.
    push(chat({ message_id: "b1", sender_id: "210000001", sender_type: "bot", content: "第一段 @分析师", mentioned_ids: ["210000002"] }));
    expect(store.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    // Whether it goes on to the other bot was the bridge's decision, by the channel's rule.
    await flush();
    expect(bridge.handleGroupMention).not.toHaveBeenCalled();
  });

  it.each([
    { name: "unlisted conversation named after a local bot", channel: "21000000199100001", listed: [], bot: "210000001" },
    { name: "listed conversation with the bot as partner", channel: "x99y", listed: [conversation("x99y", "210000002")], bot: "210000002" },
    { name: "listed conversation with a user", channel: "99100001100002", listed: [conversation("99100001100002", "100002")], bot: null },
    { name: "a bot's own text", channel: "21000000199100001", listed: [], bot: null, fields: { sender_type: "bot" } },
    { name: "our bridge's own post", channel: "21000000199100001", listed: [], bot: null, bridgePost: true },
  ])("direct message hand-over: $name", async ({ channel, listed, bot, fields, bridgePost }) => {
    const { store, bridge, push, setBots } = await load();
    await setBots(["210000001", "210000002"]);
    store.getState().setDMChannels(listed);
    bridge.isBridgePost.mockReturnValue(bridgePost === true);
    push(chat({ message_id: "d1", channel_id: channel, sender_id: "100001", content: "在吗", mentioned_ids: ["210000001"], ...fields }));
    await flush();
    expect(bridge.handleDirectMessage.mock.calls).toEqual(bot ? [[channel, "在吗", bot, "100001"]] : []);
    // A message handed to a direct-message bot is not also handled as a mention.
    if (bot) expect(bridge.handleGroupMention).not.toHaveBeenCalled();
  });

  it("a mention of two local bots and the sender hands exactly the two bots to the channel bridge, with the members", async () => {
    const { bridge, push, setBots } = await load();
    await setBots(["210000001", "210000002"]);
    push(chat({ message_id: "e1", sender_id: "210000001", mentioned_ids: ["210000001", "210000002", "210000003", "210000002"] }));
    push(chat({ message_id: "e2", mentioned_ids: ["100002"] }));
    push(chat({ message_id: "e3", mentioned_ids: ["210000003"] }));
    await flush();
    await flush();
    expect(bridge.handleGroupMention.mock.calls).toEqual([
      ["e1", "g1001", "hi", ["210000002"], "210000001", ["210000001", "210000002", "210000003", "210000002"], ["100002", "210000001"]],
    ]);
  });

  it("the user's own mention typed elsewhere goes to this machine's bot; one this page is sending is left to the composer", async () => {
    const { store, bridge, push, setBots } = await load();
    await setBots(["210000001"]);
    const { markComposerHandOver } = await import("./registers");
    // Typed on another device: nothing of it is here.
    push(chat({ message_id: "o1", sender_id: "100001", content: "@小助手 在吗", mentioned_ids: ["210000001"] }));
    // Typed here: its local copy is still being posted under the page's own id.
    const local = {
      id: "local-1",
      senderId: "100001",
      senderName: "alice",
      content: "@小助手 你好",
      timestamp: Date.now(),
      mentionedIds: [],
      mentions: [],
    };
    store.getState().addServerMessage("g1001", { ...local, status: "pending" });
    markComposerHandOver("local-1");
    push(chat({ message_id: "o2", sender_id: "100001", content: "@小助手 你好", timestamp: local.timestamp, mentioned_ids: ["210000001"] }));
    await flush();
    await flush();
    expect(bridge.handleGroupMention.mock.calls.map((c: unknown[]) => c[0])).toEqual(["o1"]);
  });
});

describe("events and bad frames", () => {
  it("frames that are not JSON, not objects, too deep or of an unknown type change nothing", async () => {
    const { store, push } = await load();
    const before = JSON.stringify(store.getState());
    for (const frame of [
      "not json",
      "[1,2]",
      "42",
      `${"[".repeat(100)}${"]".repeat(100)}`,
      { type: "mystery" },
      { type: "new_message", channel_id: "g1001", sender_id: "1" },
    ]) {
      push(frame);
    }
    expect(JSON.stringify(store.getState())).toBe(before);
    const lines = vi.mocked(console.error).mock.calls.map((c) => c[0]);
    expect(lines.filter((l) => l === "[ServerSync] Failed to parse message:")).toHaveLength(4);
    expect(vi.mocked(console.log).mock.calls.filter((c) => c[0] === "[ServerSync] Unknown message type:")).toHaveLength(2);
  });

  it("member_joined with nobody changes nothing; with this user it reloads the tree and the members", async () => {
    const { store, api, push } = await load();
    const version = store.getState().membersVersion;
    push({ type: "member_joined", joined_member_ids: [], channel_id: "g1001" });
    await flush();
    expect(store.getState().membersVersion).toBe(version);
    expect(api.getCommunitiesWithPermission).not.toHaveBeenCalled();
    push({ type: "member_joined", joined_member_ids: ["100001"], channel_id: "g1001" });
    await vi.waitFor(() => expect(store.getState().membersVersion).toBe(version + 1));
    expect(api.getCommunitiesWithPermission).toHaveBeenCalledOnce();
  });

  it("member_status_change is logged twice; pins, deletions and new direct messages change the store", async () => {
    const { store, api, push } = await load();
    push({ type: "member_status_change", name: "bob", status: "busy", community_id: "c1001", user_id: "100002" });
    const logged = vi.mocked(console.log).mock.calls.map((c) => c[0]);
    expect(logged).toContain("[ServerSync] member_status_change:");
    expect(logged).toContain("[ServerSync] Unknown message type:");

    push(chat({ message_id: "p1" }));
    push({ type: "message_pinned", message_id: "p1", channel_id: "g1001" });
    expect(store.getState().serverMessages.g1001[0].isPinned).toBe(true);
    push({ type: "message_deleted", message_id: "p1", channel_id: "g1001" });
    expect(store.getState().serverMessages.g1001).toEqual([]);

    store.getState().setDMChannels([conversation("old", "100003")]);
    api.getDMs.mockResolvedValue([
      { id: "old", friendId: "100003" },
      { id: "new", friendId: "100002" },
    ]);
    push({ type: "new_dm", dm_id: "new" });
    await vi.waitFor(() => expect(store.getState().dmChannels.map((c) => c.id)).toEqual(["new", "old"]));
  });

  it("mp_message goes to the official-account bridge only with an id and content", async () => {
    const { bridge, push } = await load();
    push({ type: "mp_message", mp_msg_id: "", content: "x" });
    push({ type: "mp_message", mp_msg_id: "mp1", bot_id: "210000001", agent_id: "helper", channel_key: "k", content: "你好" });
    expect(bridge.handleMpMessage.mock.calls).toEqual([
      [{ mp_msg_id: "mp1", bot_id: "210000001", agent_id: "helper", channel_key: "k", from_openid: "", msg_type: "text", content: "你好" }],
    ]);
  });
});
