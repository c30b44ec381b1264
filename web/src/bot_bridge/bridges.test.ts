import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentRecord } from "../gateway_link";
import { realGatewayRuns, type GatewayEventFrame } from "../testing";

// What the bridges hand to the real-time channel, in order.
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
  "210000003": { bound: true, agent_id: "openclaw/remote", device_id: "elsewhere" },
  "210000004": { bound: false },
};
const BOTS = [
  { bot_id: "210000001", name: "小助手", avatar_url: "/avatars/bot1.png" },
  { bot_id: "210000002", name: "分析师", avatar_url: "/avatars/bot2.png" },
];
const MEMBERS = [
  { member_id: "100002", name: "bob" },
  { member_id: "210000001", name: "小助手" },
  { member_id: "210000002", name: "Analyst" },
];

type Payload = Record<string, unknown>;

/** A fresh page: store, link and bridges start empty; the link is ready and records what it is asked. */
async function page({ ready = true } = {}) {
  vi.resetModules();
  sent.length = 0;
  const { installMockBridge } = await import("../testing");
  const native = installMockBridge({ get_machine_hash: () => MACHINE });
  const { useAppStore: store, setLocalBotIds } = await import("../store");
  const { apiClient } = await import("../api");
  const { GatewayLink, readAgentEvent } = await import("../gateway_link");
  const bridge = await import("./index");

  const chats: { agentId: string; message: string; user: string; channelId: string }[] = [];
  const requests: { method: string; params: Payload }[] = [];
  const resolved: unknown[][] = [];
  const handlers = new Map<string, ((record: AgentRecord) => void)[]>();
  const questionHandlers: ((p: unknown) => void)[] = [];
  vi.spyOn(GatewayLink, "isReady").mockReturnValue(ready);
  const chat = vi.spyOn(GatewayLink, "chat").mockImplementation(async (args) => {
    chats.push(args);
    const agent = args.agentId.replace(/^openclaw\//, "");
    return { sessionKey: `agent:${agent}:${args.user}`, runId: `${args.channelId}-${Date.now()}` };
  });
  vi.spyOn(GatewayLink, "subscribeToChannel").mockImplementation((channelId, handler) => {
    handlers.set(channelId, [...(handlers.get(channelId) ?? []), handler]);
    return () =>
      handlers.set(
        channelId,
        (handlers.get(channelId) ?? []).filter((h) => h !== handler),
      );
  });
  vi.spyOn(GatewayLink, "onQuestionRequested").mockImplementation((handler) => {
    questionHandlers.push(handler);
    return () => {};
  });
  const resolve = vi.spyOn(GatewayLink, "resolveQuestion").mockImplementation(async (...args) => {
    resolved.push(args);
    return {};
  });
  vi.spyOn(GatewayLink, "request").mockImplementation(async (method, params) => {
    requests.push({ method, params: params as Payload });
    return {};
  });
  const api = {
    binding: vi.spyOn(apiClient, "getBotAgentBinding").mockImplementation(async (id) => BINDINGS[id] ?? { bound: false }),
    bots: vi.spyOn(apiClient, "getAllBots").mockResolvedValue(BOTS),
    members: vi.spyOn(apiClient, "getChannelMembers").mockResolvedValue(MEMBERS),
    dmMembers: vi.spyOn(apiClient, "getDmChannelMembers").mockResolvedValue([
      { user_id: "100001", member_type: "user" },
      { user_id: "210000001", member_type: "bot" },
    ]),
    request: vi.spyOn(apiClient, "request"),
  };
  store.getState().setServerAuth("tok", { id: "100001" });
  await setLocalBotIds(["210000001", "210000002"]);
  bridge.initBotBridges();

  /** Gateway events of sessions bound to the conversation, read by the link and handed to its handlers. */
  const events = (channelId: string, frames: { event: string; payload: unknown }[]) => {
    for (const f of frames) {
      const record = readAgentEvent(f.event, f.payload);
      if (record) for (const h of handlers.get(channelId) ?? []) h(record);
    }
  };
  /** An assistant "session.message" as gateways marked them with a state. */
  const frame = (channelId: string, sessionKey: string, content: unknown, state = "final") =>
    events(channelId, [{ event: "session.message", payload: { sessionKey, state, message: { role: "assistant", content } } }]);
  const question = (payload: Payload) => questionHandlers.forEach((h) => h(payload));
  const syncs = () => sent.filter((m) => m.type === "sync_message");
  return { store, api, bridge, native, chats, chat, requests, resolved, resolve, events, frame, question, syncs };
}

/** Lets the bridges' awaits run; with fake timers the clock does not move. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

let logs: string[];
beforeEach(() => {
  localStorage.clear();
  logs = [];
  for (const level of ["log", "warn", "error", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(args.map((a) => (typeof a === "string" ? a : JSON.stringify(a))).join(" "));
    });
  }
});
afterEach(() => {
  vi.useRealTimers();
});

const FOOTER = (sender: string, ids: string[]) =>
  `\n\n<!-- 乌玛罗多人频道消息 -->\nsenderId: ${sender}\nmentionedIds: [${ids.join(", ")}]\nchannelId: g1001`;

describe("channel mentions", () => {
  it("hands the text with the footer to the bound agent, shows the bot working, and posts the final reply once", async () => {
    const p = await page();
    await p.bridge.handleGroupMention("m1", "g1001", "@小助手 今天天气如何", ["210000001"], "100002", ["210000001", "100003"]);
    expect(p.chats).toEqual([
      {
        agentId: "openclaw/helper",
        message: `@小助手 今天天气如何${FOOTER("100002", ["210000001", "100003"])}`,
        user: "channel-g1001",
        channelId: "g1001",
      },
    ]);
    const key = "agent:helper:channel-g1001";
    expect(p.store.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    expect(p.store.getState().botSessionMap["210000001"]).toBe(key);
    expect(p.store.getState().botRunMap["210000001"]).toMatch(/^g1001-\d+$/);

    p.frame("g1001", key, "正在查", "delta");
    // An empty assistant line is no answer and no sign of work either.
    p.frame("g1001", key, "", "final");
    await settle();
    expect(p.syncs()).toEqual([]);
    expect(p.store.getState().channelEventFeedbacks.g1001).toBe(1);

    const parts = [
      { type: "text", text: "今天晴，" },
      { type: "text", text: "25 度。" },
    ];
    p.frame("g1001", key, parts);
    p.frame("g1001", key, parts);
    await settle();
    const posted = p.syncs();
    expect(posted).toHaveLength(1);
    expect(Object.keys(posted[0])).toEqual([
      "type",
      "message_id",
      "channel_id",
      "bot_id",
      "sender_id",
      "sender_type",
      "sender_name",
      "sender_avatar",
      "content",
      "timestamp",
      "mentioned_ids",
    ]);
    expect(posted[0]).toMatchObject({
      channel_id: "g1001",
      bot_id: "210000001",
      sender_id: "210000001",
      sender_type: "bot",
      sender_name: "小助手",
      sender_avatar: "/avatars/bot1.png",
      content: "今天晴，25 度。",
      mentioned_ids: [],
    });
    expect(posted[0].message_id).toMatch(/^\d{16}$/);
    expect(p.bridge.isBridgePost(posted[0].message_id as string)).toBe(true);
    const stored = p.store.getState().serverMessages.g1001;
    expect(stored).toMatchObject([{ id: posted[0].message_id, content: "今天晴，25 度。", senderType: "bot", status: "confirmed" }]);
    expect(p.store.getState().botThinkingBots.g1001 ?? []).toEqual([]);
    expect(p.store.getState().channelEventFeedbacks.g1001).toBeUndefined();
    expect(p.store.getState().botSessionMap["210000001"]).toBeUndefined();
  });

  it("sends nothing for bots of other devices, unbound or remote-only bots, non-members, or while the link is down", async () => {
    const cases: [string, Parameters<typeof import("./index").handleGroupMention>, boolean?][] = [
      ["bot on another device", ["m1", "g1001", "hi", ["210000003"], "100002"]],
      ["unbound bot", ["m2", "g1001", "hi", ["210000004"], "100002"]],
      ["not a local bot", ["m3", "g1001", "hi", ["210000009"], "100002"]],
      ["not a member of the channel", ["m4", "g1001", "hi", ["210000001"], "100002", [], ["100002"]]],
      ["link not ready", ["m5", "g1001", "hi", ["210000001"], "100002"], false],
    ];
    for (const [what, args, ready] of cases) {
      const p = await page({ ready: ready ?? true });
      // The remote and unbound bots count as local here, so only their binding stops them.
      await (await import("../store")).setLocalBotIds(["210000001", "210000002", "210000003", "210000004"]);
      await p.bridge.handleGroupMention(...args);
      expect(p.chats, what).toEqual([]);
      if (ready === false) expect(p.store.getState().botThinkingBots.g1001, what).toBeUndefined();
    }
  });

  it("the same message id in flight, the same text in a channel within 5 s, or to a bot within 60 s is handed over once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-01T08:00:00Z"));
    const p = await page();
    let release!: () => void;
    p.api.binding.mockImplementationOnce(async (id) => {
      await new Promise<void>((r) => (release = r));
      return BINDINGS[id];
    });
    const first = p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001"], "100002");
    await settle();
    await p.bridge.handleGroupMention("m1", "g1001", "other text", ["210000001"], "100002");
    expect(logs).toContain("[GroupHandler] Message already being processed, skipping: m1");
    release();
    await first;
    await p.bridge.handleGroupMention("m2", "g1001", "  hi ", ["210000001"], "100002");
    expect(p.chats).toHaveLength(1);
    vi.setSystemTime(new Date("2026-03-01T08:00:06Z"));
    await p.bridge.handleGroupMention("m3", "g1001", "hi", ["210000001", "210000002"], "100002");
    expect(p.chats.map((c) => c.agentId)).toEqual(["openclaw/helper", "openclaw/analyst"]);
    vi.setSystemTime(new Date("2026-03-01T08:01:07Z"));
    await p.bridge.handleGroupMention("m4", "g1001", "hi", ["210000001"], "100002");
    expect(p.chats).toHaveLength(3);
  });

  it("a binding lookup that fails ends the handling and leaves the bot in the working row", async () => {
    const p = await page();
    p.api.binding.mockRejectedValueOnce(new Error("HTTP 500"));
    await p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001", "210000002"], "100002");
    expect(p.chats).toEqual([]);
    expect(logs.some((l) => l.startsWith("[GroupHandler] Failed to handle group mention:"))).toBe(true);
    expect(p.store.getState().botThinkingBots.g1001).toEqual(["210000001", "210000002"]);
  });

  it("lookups started before the post serve the next hand-over once: a failure ends it there, a stale one is asked again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-01T08:00:00Z"));
    const p = await page();
    // Only this machine's mentioned bots among the members are looked up, before the hand-over.
    p.bridge.prepareGroupMention(["210000001", "210000009", "100003"], ["210000001", "100003"]);
    expect(p.api.binding.mock.calls).toEqual([["210000001"]]);
    await p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001"], "100002");
    expect(p.chats.map((c) => c.agentId)).toEqual(["openclaw/helper"]);
    expect(p.api.binding).toHaveBeenCalledTimes(1);
    // Taken once: the next hand-over looks up again.
    await p.bridge.handleGroupMention("m2", "g1001", "again", ["210000001"], "100002");
    expect(p.api.binding).toHaveBeenCalledTimes(2);

    p.api.binding.mockRejectedValueOnce(new Error("HTTP 500"));
    p.bridge.prepareGroupMention(["210000001"]);
    await settle();
    await p.bridge.handleGroupMention("m3", "g1001", "third", ["210000001"], "100002");
    expect(p.chats).toHaveLength(2);
    expect(logs.some((l) => l.startsWith("[GroupHandler] Failed to handle group mention:"))).toBe(true);

    // A post that failed leaves its lookup untaken; after 10 s it no longer counts.
    p.api.binding.mockResolvedValueOnce({ bound: false });
    p.bridge.prepareGroupMention(["210000001"]);
    vi.setSystemTime(new Date("2026-03-01T08:00:10Z"));
    await p.bridge.handleGroupMention("m4", "g1001", "fourth", ["210000001"], "100002");
    expect(p.chats).toHaveLength(3);
  });

  it("asks for this machine's hash once a page, and again after an ask that failed", async () => {
    const p = await page();
    const hashes = () => p.native.calls.filter((c) => c.name === "get_machine_hash").length;
    p.native.commands.get_machine_hash = () => {
      throw new Error("no hash");
    };
    // Without a hash the device check is skipped.
    await p.bridge.handleGroupMention("m1", "g1001", "one", ["210000001"], "100002");
    p.native.commands.get_machine_hash = () => MACHINE;
    await p.bridge.handleGroupMention("m2", "g1001", "two", ["210000001"], "100002");
    await p.bridge.handleGroupMention("m3", "g1001", "three", ["210000001"], "100002");
    expect(hashes()).toBe(2);
    expect(p.chats.map((c) => c.agentId)).toEqual(["openclaw/helper", "openclaw/helper", "openclaw/helper"]);
  });

  it("a reply with the continuation marker is posted without it and the bot keeps working until its last word", async () => {
    const p = await page();
    await p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001"], "100002");
    const key = "agent:helper:channel-g1001";
    p.frame("g1001", key, '今天晴，25 度。\n{"msg_continue":"true"}');
    await settle();
    expect(p.syncs().map((m) => m.content)).toEqual(["今天晴，25 度。"]);
    expect(p.store.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    p.frame("g1001", key, "完毕");
    await settle();
    expect(p.syncs().map((m) => m.content)).toEqual(["今天晴，25 度。", "完毕"]);
    expect(p.store.getState().botThinkingBots.g1001 ?? []).toEqual([]);
  });

  it("forwards a reply that mentions another own bot, unless the channel forbids it or the bot names itself", async () => {
    const cases: { what: string; reply: string; allow?: boolean; service?: boolean; forwarded: boolean }[] = [
      { what: "name in another letter case", reply: "请 @analyst 补充", forwarded: true },
      { what: "by id", reply: "请 @210000002 补充", forwarded: true },
      { what: "rule off", reply: "请 @Analyst 补充", allow: false, forwarded: false },
      { what: "itself", reply: "我 @小助手 来", forwarded: false },
      { what: "service's rule off", reply: "请 @Analyst 补充", service: false, forwarded: false },
      { what: "service's rule off, turned on here", reply: "请 @Analyst 补充", service: false, allow: true, forwarded: true },
    ];
    for (const c of cases) {
      const p = await page();
      if (c.service !== undefined) {
        // As the service lists it: the channel inside a category.
        const channel = { id: "g1001", name: "综合", type: "group", allow_bot_at_members: c.service };
        p.store.setState({ servers: [{ id: "c1001", name: "c", channels: [{ id: "k1", name: "k", type: "category", channels: [channel] }] }] });
      }
      if (c.allow !== undefined) p.store.getState().setChannelBotRule("g1001", { allowBotAtMembers: c.allow });
      await p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001"], "100002");
      p.frame("g1001", "agent:helper:channel-g1001", c.reply);
      await settle();
      await settle();
      const posted = p.syncs();
      expect(posted, c.what).toHaveLength(1);
      const token = c.reply.split(" ")[1];
      expect(posted[0].mentions, c.what).toEqual([
        {
          user_id: c.what === "itself" ? "210000001" : "210000002",
          name: c.what === "itself" ? "小助手" : "Analyst",
          offset: c.reply.indexOf("@"),
          length: token.length,
        },
      ]);
      if (c.forwarded) {
        expect(p.chats[1], c.what).toEqual({
          agentId: "openclaw/analyst",
          message: `${c.reply}${FOOTER("210000001", ["210000002"])}`,
          user: "channel-g1001",
          channelId: "g1001",
        });
      } else {
        expect(p.chats, c.what).toHaveLength(1);
      }
    }
  });

  it("a question of a channel session becomes one card; a secret question opens the dialog and posts nothing", async () => {
    const p = await page();
    // The same agent also talks in a direct conversation: the card still appears only in the channel.
    await p.bridge.handleDirectMessage("21000000199100001", "hi", "210000001", "100001");
    await p.bridge.handleGroupMention("m1", "g1001", "hi", ["210000001"], "100002");
    const key = "agent:helper:channel-g1001";
    const questions = [
      { questionId: "q1", header: "颜色", question: "选哪个颜色？", options: [{ label: "红" }, { label: "蓝", recommended: true }] },
      { questionId: "q2", header: "", question: "要几个？", options: [{ label: "1" }, { label: "2" }] },
    ];
    p.question({ id: "other", sessionKey: "agent:helper:channel-g9999", questions });
    p.question({ id: "rec1", sessionKey: key, agentId: "helper", questions });
    await settle();
    expect(p.syncs().map((m) => [m.content, m.mentioned_ids])).toEqual([["❓ 选哪个颜色？\n\n❓ 要几个？", []]]);
    const card = p.store.getState().serverMessages.g1001[0];
    expect(card.askUser).toEqual({
      questionRecordId: "rec1",
      questions: [
        {
          questionId: "q1",
          header: "颜色",
          question: "选哪个颜色？",
          options: [{ label: "红" }, { label: "蓝", recommended: true }],
          isOther: false,
        },
        { questionId: "q2", header: "", question: "要几个？", options: [{ label: "1" }, { label: "2" }], isOther: false },
      ],
    });
    expect(p.store.getState().botThinkingBots.g1001).toEqual([]);

    p.question({
      id: "rec2",
      sessionKey: key,
      questions: [
        {
          questionId: "s1",
          header: "API",
          question: "key?",
          isSecret: true,
          secretStore: { name: "WEATHER_KEY", reason: "查天气", allowedHosts: ["api.weather.test"] },
        },
      ],
    });
    await settle();
    expect(p.syncs()).toHaveLength(1);
    expect(p.store.getState().secretPrompt).toEqual({
      open: true,
      channelId: "g1001",
      botId: "210000001",
      botName: "小助手",
      botAvatar: "/avatars/bot1.png",
      questionRecordId: "rec2",
      questionId: "s1",
      secretName: "WEATHER_KEY",
      reason: "查天气",
      allowedHosts: ["api.weather.test"],
      existing: false,
    });
  });
});

/** A captured run of the real gateway, as if it had run in the given session. */
const runIn = (sessionKey: string, frames: GatewayEventFrame[]): GatewayEventFrame[] =>
  frames.map((f) => ({ ...f, payload: { ...f.payload, sessionKey } }));

describe("runs of the real gateway", () => {
  const KEY = "agent:helper:channel-g1001";
  const cases: { run: keyof typeof realGatewayRuns; posted: string[] }[] = [
    { run: "reply", posted: ["今天晴，25 度。"] },
    { run: "modelRefused", posted: ["LLM request failed."] },
    { run: "emptyAnswer", posted: ["⚠️ Agent couldn't generate a response. Please try again."] },
    { run: "aborted", posted: [] },
  ];
  it.each(cases)("a channel run ($run) ends the bot's work and posts its answer or its failure once", async ({ run, posted }) => {
    const p = await page();
    await p.bridge.handleGroupMention("m1", "g1001", "@小助手 今天天气如何", ["210000001"], "100002");
    const frames = runIn(KEY, realGatewayRuns[run] as GatewayEventFrame[]);
    // Until its answer or the end of its run the bot is working, whatever empty or failed-turn lines came.
    const answered = (f: GatewayEventFrame) => {
      const m = f.payload.message as { role?: string; stopReason?: string; content?: unknown[] } | undefined;
      return f.event === "session.message" && m?.role === "assistant" && m.stopReason === "stop" && (m.content?.length ?? 0) > 0;
    };
    const end = frames.findIndex((f) => answered(f) || (f.event === "chat" && ["final", "aborted", "error"].includes(f.payload.state as string)));
    p.events("g1001", frames.slice(0, end));
    await settle();
    expect(p.store.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    p.events("g1001", frames.slice(end));
    await settle();
    // The user's own transcript line is never the bot's answer.
    expect(p.syncs().map((m) => [m.sender_id, m.content])).toEqual(posted.map((text) => ["210000001", text]));
    expect(p.store.getState().serverMessages.g1001?.map((m) => m.content) ?? []).toEqual(posted);
    expect(p.store.getState().botThinkingBots.g1001 ?? []).toEqual([]);
    expect(p.store.getState().channelEventFeedbacks.g1001).toBeUndefined();
    expect(p.store.getState().botSessionMap["210000001"]).toBeUndefined();
  });

  it("a direct conversation's failed run posts the failure and the hint and stops the working mark", async () => {
    const DM = "21000000199100001";
    const p = await page();
    await p.bridge.handleDirectMessage(DM, "在吗", "210000001", "100001");
    expect(p.store.getState().botThinkingChannels[DM]).toBe(true);
    p.events(DM, runIn(`agent:helper:dm-${DM}`, realGatewayRuns.emptyAnswer));
    await settle();
    expect(p.syncs().map((m) => m.content)).toEqual(["⚠️ Agent couldn't generate a response. Please try again.", p.bridge.RUN_FAILED_HINT]);
    expect(p.store.getState().botThinkingChannels[DM]).toBeUndefined();
    expect(p.store.getState().botThinkingBots[DM] ?? []).toEqual([]);
  });

  it("an official account's failed run is answered as an agent error, once", async () => {
    const p = await page();
    await p.bridge.handleMpMessage({
      mp_msg_id: "mp1",
      bot_id: "210000001",
      agent_id: "openclaw/helper",
      channel_key: "wx-channel-0012345678",
      from_openid: "o1",
      msg_type: "text",
      content: "你好",
    });
    p.events("wx-channel-0012345678", runIn("agent:helper:dm-12345678", realGatewayRuns.modelRefused));
    expect(sent).toEqual([{ type: "mp_reply", mp_msg_id: "mp1", content: "", error: "agent error" }]);
  });
});

describe("official accounts", () => {
  const mp = (fields: Payload = {}) => ({
    mp_msg_id: "mp1",
    bot_id: "210000001",
    agent_id: "openclaw/analyst",
    channel_key: "wx-channel-0012345678",
    from_openid: "o1",
    msg_type: "text",
    content: "你好",
    ...fields,
  });

  it("runs the binding's agent, answers the final text, and answers nothing for NO_REPLY", async () => {
    const p = await page();
    await p.bridge.handleMpMessage(mp());
    expect(p.chats).toEqual([{ agentId: "openclaw/helper", message: "你好", user: "dm-12345678", channelId: "wx-channel-0012345678" }]);
    expect(logs.some((l) => l.startsWith("[MpHandler] Message names another agent than the binding"))).toBe(true);
    p.frame("wx-channel-0012345678", "agent:helper:dm-12345678", "部分", "delta");
    p.frame("wx-channel-0012345678", "agent:helper:dm-12345678", "您好！");
    p.frame("wx-channel-0012345678", "agent:helper:dm-12345678", "again");
    expect(sent).toEqual([{ type: "mp_reply", mp_msg_id: "mp1", content: "您好！" }]);

    await p.bridge.handleMpMessage(mp({ mp_msg_id: "mp2" }));
    p.frame("wx-channel-0012345678", "agent:helper:dm-12345678", "NO_REPLY");
    expect(sent).toHaveLength(1);
  });

  it("answers a timeout after 120 s; a newer message takes the slot over; a failed hand-over answers an agent error", async () => {
    vi.useFakeTimers();
    const p = await page();
    await p.bridge.handleMpMessage(mp());
    await vi.advanceTimersByTimeAsync(60_000);
    await p.bridge.handleMpMessage(mp({ mp_msg_id: "mp2" }));
    await vi.advanceTimersByTimeAsync(119_000);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent).toEqual([{ type: "mp_reply", mp_msg_id: "mp2", content: "", error: "timeout" }]);

    p.chat.mockRejectedValueOnce(new Error("Gateway not connected"));
    await p.bridge.handleMpMessage(mp({ mp_msg_id: "mp3" }));
    p.frame("wx-channel-0012345678", "agent:helper:dm-12345678", "late");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sent.slice(1)).toEqual([{ type: "mp_reply", mp_msg_id: "mp3", content: "", error: "agent error" }]);
  });

  it("a bot that is unbound, elsewhere, or whose lookup fails is not answered at all", async () => {
    for (const fields of [{ bot_id: "210000004" }, { bot_id: "210000003" }, { bot_id: "broken" }]) {
      const p = await page();
      if (fields.bot_id === "broken") p.api.binding.mockRejectedValueOnce(new Error("HTTP 500"));
      await p.bridge.handleMpMessage(mp(fields));
      expect(p.chats).toEqual([]);
      expect(sent).toEqual([]);
    }
  });
});

describe("direct messages", () => {
  const DM = "21000000199100001";
  const KEY = `agent:helper:dm-${DM}`;

  it("hands the text over without a footer, posts the reply once, and shows nothing for NO_REPLY", async () => {
    const p = await page();
    await p.bridge.handleDirectMessage(DM, "在吗", "210000001", "100001");
    expect(p.chats).toEqual([{ agentId: "openclaw/helper", message: "在吗", user: `dm-${DM}`, channelId: DM }]);
    expect(p.store.getState().botThinkingChannels[DM]).toBe(true);
    p.frame(DM, KEY, "<b>在的</b>");
    p.frame(DM, KEY, "<b>在的</b>");
    await settle();
    expect(p.syncs().map((m) => [m.channel_id, m.content, m.mentioned_ids])).toEqual([[DM, "<b>在的</b>", []]]);
    expect(p.store.getState().botThinkingChannels[DM]).toBeUndefined();

    await p.bridge.handleDirectMessage(DM, "再来", "210000001", "100001");
    p.frame(DM, KEY, "NO_REPLY");
    await settle();
    expect(p.syncs()).toHaveLength(1);
    expect(p.store.getState().botThinkingChannels[DM]).toBeUndefined();
  });

  it("clears the working mark after 300 s without frames; a partial frame restarts the wait", async () => {
    vi.useFakeTimers();
    const p = await page();
    await p.bridge.handleDirectMessage(DM, "在吗", "210000001", "100001");
    await vi.advanceTimersByTimeAsync(200_000);
    p.frame(DM, KEY, "想一想", "delta");
    await vi.advanceTimersByTimeAsync(299_000);
    expect(p.store.getState().botThinkingChannels[DM]).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(p.store.getState().botThinkingChannels[DM]).toBeUndefined();
    expect(p.syncs()).toEqual([]);
  });

  it("the same message twice within 10 s is handed over once, relative or absolute upload links alike", async () => {
    const p = await page();
    const { serviceBaseUrl } = await import("../native");
    await p.bridge.handleDirectMessage(DM, "看 [文件: a.pdf](/uploads/files/a.pdf)", "210000001", "100001");
    await p.bridge.handleDirectMessage(DM, `看 [文件: a.pdf](${serviceBaseUrl}/uploads/files/a.pdf)`, "210000001", "100001");
    expect(p.chats.map((c) => c.message)).toEqual(["看"]);
  });

  it("a conversation with two bots is left to mentions", async () => {
    const p = await page();
    p.api.dmMembers.mockResolvedValue([
      { user_id: "210000001", member_type: "bot" },
      { user_id: "210000002", member_type: "bot" },
    ]);
    await p.bridge.handleDirectMessage("1000019501", "hi", "", "100001");
    expect(p.chats).toEqual([]);
  });

  it("a reply that says the run failed is followed by the hint", async () => {
    const p = await page();
    await p.bridge.handleDirectMessage(DM, "在吗", "210000001", "100001");
    p.frame(DM, KEY, "Error: LLM request failed (401)");
    await settle();
    expect(p.syncs().map((m) => m.content)).toEqual(["Error: LLM request failed (401)", p.bridge.RUN_FAILED_HINT]);
  });

  it("after a one-question card a typed answer resolves the question; with two questions it starts a run", async () => {
    for (const count of [1, 2]) {
      const p = await page();
      await p.bridge.handleDirectMessage(DM, "订票", "210000001", "100001");
      const qs = [
        { questionId: "q1", question: "哪天？", options: [{ label: "今天" }, { label: "明天" }] },
        { questionId: "q2", question: "几位？", options: [] },
      ].slice(0, count);
      p.question({ id: "rec", agentId: "openclaw-helper", questions: qs });
      await settle();
      expect(p.syncs().at(-1)?.content).toBe(count === 1 ? "❓ 哪天？\n1. 今天\n2. 明天" : "❓ 哪天？\n1. 今天\n2. 明天\n\n❓ 几位？");
      await p.bridge.handleDirectMessage(DM, "明天", "210000001", "100001");
      if (count === 1) {
        expect(p.resolved).toEqual([["rec", { q1: ["明天"] }, "plain-text"]]);
        expect(p.chats).toHaveLength(1);
      } else {
        expect(p.resolved).toEqual([]);
        expect(p.chats.map((c) => c.message)).toEqual(["订票", "明天"]);
      }
    }
  });
});

describe("logistics relay", () => {
  const DM = "21000000199100001";
  const SERVICE_DM = "21000000199000031";

  async function withQuery() {
    const p = await page();
    p.api.request.mockImplementation(async (path) => (path === "/api/dm/find-or-create" ? { data: { dm_id: SERVICE_DM } } : {}));
    await p.bridge.handleDirectMessage(DM, "我的快递到哪了", "210000001", "100001");
    p.frame(DM, `agent:helper:dm-${DM}`, '{"op":"query","tracking":"SF123"}');
    await settle();
    await settle();
    return p;
  }

  it("sends the bot's query to the service account with a new id and nothing into the conversation", async () => {
    const p = await withQuery();
    const [body] = p.api.request.mock.calls.map((c) => JSON.parse(String(c[1]?.body)));
    expect(body).toEqual({ user_id: "210000001", target_id: "000031" });
    const posted = p.syncs();
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ channel_id: SERVICE_DM, sender_id: "210000001", sender_type: "bot", mentioned_ids: [] });
    const query = JSON.parse(posted[0].content as string);
    expect(query).toMatchObject({ op: "query", tracking: "SF123" });
    expect(query.request_id).toMatch(/^lg_\d{13}_[0-9a-z]{6}$/);
    expect(p.store.getState().serverMessages[DM] ?? []).toEqual([]);
    expect(p.store.getState().serverMessages[SERVICE_DM] ?? []).toEqual([]);
  });

  it("routes the answer from the service account back to the asking session; the same answer from anyone else is a message", async () => {
    const p = await withQuery();
    const id = JSON.parse(p.syncs()[0].content as string).request_id;
    const answer = JSON.stringify({ op: "query_result", request_id: id, status: "已签收" });
    await p.bridge.handleDirectMessage("99100001100002", answer, "210000001", "100002");
    expect(p.chats.at(-1)).toEqual({ agentId: "openclaw/helper", message: answer, user: "dm-99100001100002", channelId: "99100001100002" });
    await p.bridge.handleDirectMessage(SERVICE_DM, answer, "210000001", "000031");
    expect(p.chats.at(-1)).toEqual({
      agentId: "openclaw/helper",
      message: `物流查询结果如下，请整理成自然语言回复用户：\n${answer}`,
      user: `dm-${DM}`,
      channelId: DM,
    });
    // Answered once: a repeat is an ordinary message of the service account's conversation.
    await p.bridge.handleDirectMessage(SERVICE_DM, `${answer} `, "210000001", "000031");
    expect(p.chats.at(-1)?.channelId).toBe(SERVICE_DM);
  });
});

describe("text for the agent", () => {
  it.each([
    [
      "two images only",
      "[文件: a.PNG](/uploads/files/a.png)\n[文件:b.jpg](https://cdn.test/b.jpg)",
      "用户发了一张图片\n\n📎 图片链接：\n  1. BASE/uploads/files/a.png\n  2. https://cdn.test/b.jpg",
    ],
    ["text and a pdf", "请看\n\n\n\n[文件: r.pdf](/uploads/files/r.pdf)", "请看"],
    ["a pdf alone", "[文件: r.pdf](/uploads/files/r.pdf)", "[文件: r.pdf](/uploads/files/r.pdf)"],
    ["text and an image", "图在这\n[文件: c.webp](uploads/c.webp)", "图在这\n\n📎 图片链接：\n  1. BASE/uploads/c.webp"],
  ])("%s", async (_what, input, expected) => {
    vi.resetModules();
    const { agentText } = await import("./index");
    const { serviceBaseUrl } = await import("../native");
    expect(agentText(input)).toBe(expected.replaceAll("BASE", serviceBaseUrl));
  });
});

describe("bridge posts", () => {
  it("count for 30 s", async () => {
    vi.useFakeTimers();
    vi.resetModules();
    const { markBridgePost, isBridgePost } = await import("./index");
    markBridgePost("x");
    vi.advanceTimersByTime(30_000);
    expect(isBridgePost("x")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(isBridgePost("x")).toBe(false);
    expect(isBridgePost("never")).toBe(false);
  });
});
