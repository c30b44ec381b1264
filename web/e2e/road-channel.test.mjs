// The road of a channel message that mentions a local bot: the service pushes it, the channel bridge hands
// it to the bot's agent with the footer, the agent's final reply comes back as one "sync_message", and the
// working row above the composer shows the bot meanwhile. With the native driver inside a private
// namespace, else with the mock bridge and a fake gateway (harness/road.mjs).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { agentFrame, runEnd, startRoad, until } from "./harness/road.mjs";

const HELPER = "agent:helper:channel-g1001";
const ANALYST = "agent:analyst:channel-g1001";
const SYNC_KEYS = [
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
];
const footer = (sender, ids) => `\n\n<!-- 乌玛罗多人频道消息 -->\nsenderId: ${sender}\nmentionedIds: [${ids.join(", ")}]\nchannelId: g1001`;

describe("the road of a channel mention", () => {
  let road;
  before(async () => {
    road = await startRoad();
    const { page } = road;
    // The member list is not loaded by a screen yet; the row takes the bots' names from it.
    await page.evaluate(() =>
      window.__ulmaroTest.store.getState().setMembers([
        { id: "210000001", name: "小助手", memberType: "bot" },
        { id: "210000002", name: "分析师", memberType: "bot" },
      ]),
    );
    // Every state the working row goes through, so that a short-lived row is still seen.
    await page.evaluate(() => {
      window.__rows = [];
      const note = () => {
        const row = document.querySelector('[data-testid="working-row"]');
        const text = row ? row.textContent : "";
        if (window.__rows.at(-1) !== text) window.__rows.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  });
  after(() => road?.close());

  const explained = (body) => () => road.explained(body)();
  const rows = () => road.page.evaluate(() => window.__rows);
  const requests = async (method) => (await road.gateway.requests()).filter((r) => method === undefined || r.method === method);
  const syncs = async (since = 0) => (await road.wsIn("sync_message")).slice(since);
  const post = (content, mentioned, fields = {}) =>
    road.service.control("message", {
      channel_id: "g1001",
      sender_id: "100002",
      sender_name: "bob",
      content,
      mentioned_ids: mentioned,
      mentions: mentioned.map((id) => ({ user_id: id, name: "x", offset: 0, length: 2 })),
      ...fields,
    });
  const rowGone = () => until("the working row to go", async () => (await road.page.getByTestId("working-row").count()) === 0);

  it(
    "one chat.send with the footer, one sync_message with the joined final, the row shows the bot and clears",
    explained(async () => {
      await road.gateway.setScripts({
        [HELPER]: [
          { afterMs: 300, frame: agentFrame(HELPER, "delta", "正在查") },
          {
            afterMs: 1200,
            frame: agentFrame(HELPER, "final", [
              { type: "text", text: "今天晴，" },
              { type: "text", text: "25 度。" },
            ]),
          },
        ],
      });
      const mentions = [{ user_id: "210000001", name: "小助手", offset: 0, length: 4 }];
      await post("@小助手 今天天气如何", ["210000001"], { mentions });
      await until("the chat.send", async () => (await requests("chat.send")).length === 1);
      // The same text again moments later, with a new id, is not handed over again.
      await post("@小助手 今天天气如何", ["210000001"], { mentions });
      const [sync] = await until("the reply", async () => (await syncs()).length > 0 && syncs());
      await rowGone();

      const sent = await requests();
      assert.deepEqual(
        sent.map((r) => r.method),
        ["sessions.messages.subscribe", "chat.send"],
      );
      assert.deepEqual(sent[0].params, { key: HELPER });
      assert.equal(sent[1].params.sessionKey, HELPER);
      assert.equal(sent[1].params.message, `@小助手 今天天气如何${footer("100002", ["210000001"])}`);
      assert.match(sent[1].params.idempotencyKey, /^g1001-\d{13}$/);

      assert.deepEqual(Object.keys(sync), SYNC_KEYS);
      assert.equal(sync.content, "今天晴，25 度。");
      assert.equal(sync.sender_name, "小助手");
      assert.equal(sync.sender_avatar, "/avatars/bot1.png");
      assert.deepEqual(sync.mentioned_ids, []);
      assert.match(sync.message_id, /^\d{16}$/);
      assert.ok(Math.abs(sync.timestamp - Date.now()) < 60_000, "timestamp near now");

      const seen = await rows();
      assert.ok(
        seen.some((t) => t.includes("小助手") && t.includes("思考中")),
        `rows seen: ${JSON.stringify(seen)}`,
      );
      assert.equal((await road.service.control("log?kind=unmatched")).entries.length, 0);
      // Still one of each once the echo has come back.
      await until("the echo", () => road.app.logs.some((l) => l.startsWith("[ServerSync] Message already exists, updated status:")));
      assert.equal((await requests("chat.send")).length, 1);
      assert.equal((await syncs()).length, 1);
    }),
  );

  it(
    "variants: remote bot, continuation, forwarding with and without the rule, failing binding lookup",
    explained(async () => {
      // V1: a bot of another device is not handed anything and never shows as working.
      let mark = (await requests()).length;
      await post("@远端 你好", ["210000003"]);
      await until("the unmatched log", () => road.app.logs.some((l) => l.startsWith("[ServerSync] No local bots matched: mentioned=")));
      assert.deepEqual(await requests().then((r) => r.slice(mark)), []);
      assert.equal(await road.page.getByTestId("working-row").count(), 0);

      // V4: a final with the continuation marker is posted without it and the bot keeps working.
      await road.gateway.setScripts({
        [HELPER]: [
          { afterMs: 300, frame: agentFrame(HELPER, "final", '明天多云。\n{"msg_continue":"true"}') },
          { afterMs: 2500, frame: agentFrame(HELPER, "final", "完毕") },
        ],
      });
      let since = (await syncs()).length;
      await post("@小助手 明天呢", ["210000001"]);
      const [first] = await until("the first part", async () => (await syncs(since)).length > 0 && syncs(since));
      assert.equal(first.content, "明天多云。");
      assert.match(await road.page.getByTestId("working-name").innerText(), /小助手/);
      await until("the last word", async () => (await syncs(since)).length > 1);
      assert.equal((await syncs(since))[1].content, "完毕");
      await rowGone();

      // V5: a reply naming another own bot is handed on to it, with the replying bot as sender.
      await road.gateway.setScripts({
        [HELPER]: [{ afterMs: 300, frame: agentFrame(HELPER, "final", "请 @分析师 补充") }],
        [ANALYST]: [{ afterMs: 300, frame: agentFrame(ANALYST, "final", "已补充。") }],
      });
      since = (await syncs()).length;
      mark = (await requests("chat.send")).length;
      await post("@小助手 分析一下", ["210000001"]);
      const handedOn = await until("the hand-over to the analyst", async () => {
        const r = (await requests("chat.send")).slice(mark);
        return r.length === 2 && r[1];
      });
      assert.equal(handedOn.params.sessionKey, ANALYST);
      assert.equal(handedOn.params.message, `请 @分析师 补充${footer("210000001", ["210000002"])}`);
      const forwarded = (await until("both replies", async () => (await syncs(since)).length >= 2 && syncs(since))).find(
        (s) => s.sender_id === "210000001",
      );
      assert.deepEqual(forwarded.mentioned_ids, ["210000002"]);
      assert.deepEqual(forwarded.mentions, [{ user_id: "210000002", name: "分析师", offset: 2, length: 4 }]);
      await rowGone();

      // V6: with "允许机器人 @ 其他机器人" off the reply keeps its mention but nothing is handed on.
      await road.page.evaluate(() => window.__ulmaroTest.store.getState().setChannelBotRule("g1001", { allowBotAtMembers: false }));
      await road.gateway.setScripts({ [HELPER]: [{ afterMs: 300, frame: agentFrame(HELPER, "final", "请 @分析师 再补充") }] });
      since = (await syncs()).length;
      mark = (await requests("chat.send")).length;
      await post("@小助手 再分析", ["210000001"]);
      const [kept] = await until("the reply", async () => (await syncs(since)).length > 0 && syncs(since));
      assert.deepEqual(kept.mentioned_ids, ["210000002"]);
      await rowGone();
      assert.equal((await requests("chat.send")).length - mark, 1);
      await road.page.evaluate(() => window.__ulmaroTest.store.getState().setChannelBotRule("g1001", { allowBotAtMembers: true }));

      // A bot of this machine that the service reports unbound, or bound on another device, is skipped and
      // leaves the working row at once.
      const skipped = [
        [{ bound: false }, "[GroupHandler] Bot not bound to an agent:"],
        [{ bound: true, agent_id: "openclaw/analyst", device_id: "other-machine-0002" }, "[GroupHandler] Bot runs on another device:"],
      ];
      for (const [n, [binding, log]] of skipped.entries()) {
        await road.service.control("fault", { method: "GET", path_regex: "^/api/openclaw-agents/bot/210000002$", status: 200, body: binding });
        mark = (await requests("chat.send")).length;
        await post(`@分析师 在吗 ${n}`, ["210000002"]);
        await until(log, () => road.app.logs.some((l) => l.startsWith(log)));
        await rowGone();
        assert.equal((await requests("chat.send")).length, mark);
      }

      // V9: the binding lookup fails: nothing is sent and the bot stays in the working row.
      await road.service.control("fault", { method: "GET", path_regex: "^/api/openclaw-agents/bot/210000001$", status: 500 });
      mark = (await requests("chat.send")).length;
      await post("@小助手 还在吗", ["210000001"]);
      await until("the failure", () => road.app.logs.some((l) => l.startsWith("[GroupHandler] Failed to handle group mention:")));
      assert.equal((await requests("chat.send")).length, mark);
      assert.match(await road.page.getByTestId("working-name").innerText(), /小助手/);
      assert.equal((await road.service.control("log?kind=unmatched")).entries.length, 0);
    }),
  );

  it(
    "a failed run ends the bot's work and its failure is posted as the bot's message, once",
    explained(async () => {
      // As the gateway fails a run whose model answered nothing: empty assistant lines, then the ends.
      const FAILURE = "⚠️ Agent couldn't generate a response. Please try again.";
      const empty = {
        type: "event",
        event: "session.message",
        payload: { sessionKey: HELPER, message: { role: "assistant", content: [], stopReason: "stop" } },
      };
      await road.gateway.setScripts({
        [HELPER]: [
          { afterMs: 200, frame: agentFrame(HELPER, "delta", "") },
          { afterMs: 1500, frame: empty },
          { afterMs: 1600, frame: empty },
          { afterMs: 1700, frame: runEnd(HELPER, "aborted") },
          { afterMs: 1800, frame: runEnd(HELPER, "error", FAILURE) },
          // The gateway may report the same failure again later.
          { afterMs: 1900, frame: runEnd(HELPER, "error", FAILURE) },
        ],
      });
      await road.page.evaluate(() => window.__ulmaroTest.store.getState().setBotThinkingBots("g1001", []));
      const since = (await syncs()).length;
      await post("@小助手 会失败", ["210000001"]);
      await road.page.getByTestId("working-row").waitFor();
      const [failure] = await until("the failure", async () => (await syncs(since)).length > 0 && syncs(since));
      await rowGone();
      assert.equal(failure.content, FAILURE);
      assert.equal(failure.sender_id, "210000001");
      await road.page.getByText(FAILURE).waitFor();
      await new Promise((r) => setTimeout(r, 500));
      assert.equal((await syncs(since)).length, 1);
      assert.equal(await road.page.getByTestId("working-row").count(), 0);
    }),
  );

  it(
    "a hand-over the gateway refuses ends the bot's work with the gateway's words as its message",
    explained(async () => {
      // 分析师 is bound to agent "analyst", which this gateway does not have.
      const GONE = 'Agent "analyst" no longer exists in configuration';
      await road.gateway.setRoster(["main", "helper"]);
      try {
        await road.page.evaluate(() => window.__ulmaroTest.store.getState().setBotThinkingBots("g1001", []));
        const since = (await syncs()).length;
        const mark = (await requests("chat.send")).length;
        await post("@分析师 分析一下", ["210000002"]);
        const [failure] = await until("the failure", async () => (await syncs(since)).length > 0 && syncs(since));
        await rowGone();
        assert.equal((await requests("chat.send"))[mark].params.sessionKey, ANALYST);
        assert.equal(failure.content, GONE);
        assert.equal(failure.sender_id, "210000002");
        assert.equal(failure.sender_name, "分析师");
        await road.page.getByText(GONE).waitFor();
        assert.ok(
          road.app.logs.some((l) => l.startsWith("[GroupHandler] The gateway refused the hand-over:")),
          "the refusal is logged",
        );
      } finally {
        await road.gateway.setRoster(null);
      }
    }),
  );

  it(
    "the stop button aborts the run with its id and the row clears",
    explained(async () => {
      await road.gateway.setScripts({ [HELPER]: [{ afterMs: 200, frame: agentFrame(HELPER, "delta", "慢慢想") }] });
      await road.page.evaluate(() => window.__ulmaroTest.store.getState().setBotThinkingBots("g1001", []));
      const mark = (await requests("chat.send")).length;
      await post("@小助手 慢慢想", ["210000001"]);
      const send = await until("the chat.send", async () => (await requests("chat.send"))[mark]);
      await road.page.getByTestId("event-feedback").waitFor();
      await road.page.getByRole("button", { name: /停止工作/ }).click();
      await rowGone();
      const aborts = await requests("chat.abort");
      assert.deepEqual(
        aborts.map((a) => a.params),
        [{ sessionKey: HELPER, runId: send.params.idempotencyKey }],
      );
    }),
  );
});
