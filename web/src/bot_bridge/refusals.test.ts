// Hand-overs the gateway refuses, through the page's real link: the native side answers each request with
// its id at once, and the gateway's "res" frame of that id follows as a "gateway:event" (or, as the two
// travel separately, comes first).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as Record<string, unknown>[]);
vi.mock("../realtime", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../realtime")>()),
  singletonSendWsMessage: (m: Record<string, unknown>) => {
    sent.push(m);
  },
}));

const MACHINE = "machine-here";
const BINDINGS: Record<string, { bound: boolean; agent_id?: string; device_id?: string }> = {
  "210000001": { bound: true, agent_id: "openclaw/helper", device_id: MACHINE },
  "210000002": { bound: true, agent_id: "openclaw/analyst", device_id: MACHINE },
};
const BOTS = [
  { bot_id: "210000001", name: "小助手" },
  { bot_id: "210000002", name: "分析师" },
];
// What gateway 2026.8.1 answers a chat.send for an agent its configuration no longer has.
const GONE = 'Agent "analyst" no longer exists in configuration';
const refusal = (id: string) => ({ type: "res", id, ok: false, error: { code: "INVALID_REQUEST", message: GONE } });

type Order = "answer first" | "receipt first";
type Rpc = { method: string; params: Record<string, unknown>; id: string };

/**
 * A fresh page whose link is up. The gateway refuses every chat.send for agent "analyst" and takes the
 * rest; `order` says whether its answer reaches the page before or after the native receipt.
 */
async function page(order: Order, answerOf: (rpc: Rpc) => Record<string, unknown> | null = defaultAnswer, unsent = (_rpc: Rpc) => "") {
  vi.resetModules();
  sent.length = 0;
  const { installMockBridge } = await import("../testing");
  const emit = (name: string, payload: unknown) => window.__ULMARO_EVENTS__!.emit(name, JSON.stringify(payload));
  const rpcs: Rpc[] = [];
  installMockBridge({
    get_machine_hash: () => MACHINE,
    connect_gateway: () => {
      emit("gateway:connected", { scopes: ["operator.read", "operator.write", "operator.admin"] });
      return "connected";
    },
    disconnect_gateway: () => "disconnected",
    gateway_rpc: (args) => {
      const rpc = { ...(args as Omit<Rpc, "id">), id: `req-${rpcs.length + 1}` };
      rpcs.push(rpc);
      if (unsent(rpc) !== "") throw unsent(rpc);
      const answer = answerOf(rpc);
      if (answer) {
        if (order === "answer first") emit("gateway:event", answer);
        else setTimeout(() => emit("gateway:event", answer), 0);
      }
      return { id: rpc.id, sent: true };
    },
  });
  const { useAppStore: store, setLocalBotIds } = await import("../store");
  const { apiClient } = await import("../api");
  const { GatewayLink } = await import("../gateway_link");
  const bridge = await import("./index");
  vi.spyOn(apiClient, "getBotAgentBinding").mockImplementation(async (id) => BINDINGS[id] ?? { bound: false });
  vi.spyOn(apiClient, "getAllBots").mockResolvedValue(BOTS);
  vi.spyOn(apiClient, "getChannelMembers").mockResolvedValue([]);
  vi.spyOn(apiClient, "getDmChannelMembers").mockResolvedValue([
    { user_id: "100001", member_type: "user" },
    { user_id: "210000002", member_type: "bot" },
  ]);
  store.getState().setServerAuth("tok", { id: "100001" });
  await setLocalBotIds(["210000001", "210000002"]);
  bridge.initBotBridges();
  await GatewayLink.connect();
  expect(GatewayLink.isReady()).toBe(true);
  links.push(GatewayLink);
  const syncs = () => sent.filter((m) => m.type === "sync_message");
  return { store, bridge, rpcs, syncs, emit };
}

function defaultAnswer(rpc: Rpc): Record<string, unknown> {
  if (rpc.method === "chat.send" && String(rpc.params.sessionKey).startsWith("agent:analyst:")) return refusal(rpc.id);
  return { type: "res", id: rpc.id, ok: true, payload: {} };
}

/** Lets the page's awaits and its zero-delay timers run; no clock of seconds moves. */
const settle = async () => {
  for (let round = 0; round < 5; round++) {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  }
};

let links: { disconnect: () => Promise<void> }[];
beforeEach(() => {
  localStorage.clear();
  links = [];
  for (const level of ["log", "warn", "error", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  for (const link of links) await link.disconnect();
});

const ORDERS: Order[] = ["answer first", "receipt first"];

describe.each(ORDERS)("a refused hand-over (%s)", (order) => {
  it("in a channel ends the refused bot's work with the gateway's words as its message; the other bot works on", async () => {
    const p = await page(order);
    await p.bridge.handleGroupMention("m1", "g1001", "@分析师 @小助手 看看", ["210000002", "210000001"], "100001", ["210000002", "210000001"]);
    await settle();
    expect(p.rpcs.filter((r) => r.method === "chat.send").map((r) => r.params.sessionKey)).toEqual([
      "agent:analyst:channel-g1001",
      "agent:helper:channel-g1001",
    ]);
    const s = p.store.getState();
    expect(s.botThinkingBots.g1001).toEqual(["210000001"]);
    expect(Object.keys(s.botSessionMap)).toEqual(["210000001"]);
    expect(p.syncs()).toMatchObject([{ channel_id: "g1001", sender_id: "210000002", sender_name: "分析师", sender_type: "bot", content: GONE }]);
    expect(s.serverMessages.g1001.map((m) => [m.senderId, m.content])).toEqual([["210000002", GONE]]);
  });

  it("in a direct message ends the work and posts the words and the hint, as a failed run", async () => {
    const p = await page(order);
    await p.bridge.handleDirectMessage("dm-analyst", "在吗", "210000002", "100001");
    await settle();
    const s = p.store.getState();
    expect(s.botThinkingChannels["dm-analyst"] ?? false).toBe(false);
    expect(s.botThinkingBots["dm-analyst"] ?? []).toEqual([]);
    expect(s.botSessionMap).toEqual({});
    expect(p.syncs().map((m) => m.content)).toEqual([GONE, p.bridge.RUN_FAILED_HINT]);
  });

  it("for an official account answers the message with the error at once", async () => {
    const p = await page(order);
    await p.bridge.handleMpMessage({
      mp_msg_id: "mp1",
      bot_id: "210000002",
      agent_id: "openclaw/analyst",
      channel_key: "mp-key-0123456789",
      from_openid: "o1",
      msg_type: "text",
      content: "你好",
    });
    await settle();
    expect(sent).toEqual([{ type: "mp_reply", mp_msg_id: "mp1", content: "", error: "agent error" }]);
  });
});

describe("other hand-overs that fail", () => {
  it("a chat.send the native side cannot send ends the bot's work with that failure", async () => {
    const p = await page("receipt first", defaultAnswer, (rpc) => (rpc.method === "chat.send" ? "channel closed" : ""));
    await p.bridge.handleGroupMention("m2", "g1001", "@分析师 在吗", ["210000002"], "100001", ["210000002"]);
    await settle();
    expect(p.store.getState().botThinkingBots.g1001 ?? []).toEqual([]);
    expect(p.syncs().map((m) => m.content)).toEqual(["RPC chat.send: channel closed"]);
  });

  it("an answer to a question the gateway refuses goes to the agent as a message instead", async () => {
    const p = await page("answer first", (rpc) =>
      rpc.method === "question.resolve"
        ? { type: "res", id: rpc.id, ok: false, error: { code: "QUESTION_NOT_FOUND", message: "question not found" } }
        : { type: "res", id: rpc.id, ok: true, payload: {} },
    );
    // The agent asks in the conversation its session belongs to.
    await p.bridge.handleDirectMessage("dm-analyst", "帮我查", "210000002", "100001");
    await settle();
    expect(p.rpcs.filter((r) => r.method === "chat.send")).toHaveLength(1);
    const key = "agent:analyst:dm-dm-analyst";
    p.emit("gateway:event", {
      type: "event",
      event: "question.requested",
      payload: { id: "rec1", sessionKey: key, questions: [{ questionId: "q1", question: "哪个城市？" }] },
    });
    await settle();
    await p.bridge.handleDirectMessage("dm-analyst", "上海", "210000002", "100001");
    await settle();
    expect(p.rpcs.map((r) => r.method).slice(-2)).toEqual(["question.resolve", "chat.send"]);
    expect(p.rpcs.at(-1)!.params.message).toBe("上海");
  });
});
