// The gateway link against the real native code: the page's commands go to the headless driver, which
// starts the stand-in gateway and holds the connection. Runs only inside a private namespace
// (ctest -R web_pages_driver); elsewhere it is skipped.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { driverRefusal } from "./harness/driverBackend.mjs";
import { launch } from "./harness/launch.mjs";
import { until } from "./harness/wait.mjs";

const GATEWAY = "http://127.0.0.1:18789";
const SCOPES = ["operator.read", "operator.write", "operator.admin"];
const CONNECT_LIMIT_MS = 180_000;

async function standin(name, body) {
  const res = await fetch(`${GATEWAY}/__standin/${name}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  return res.text();
}

/** The request frames the stand-in received, in order, each with its connection. */
async function requests() {
  const out = [];
  for (const line of (await standin("journal")).split("\n")) {
    let rec, frame;
    try {
      rec = JSON.parse(line);
      frame = rec.kind === "ws-in" ? JSON.parse(rec.raw) : null;
    } catch {
      continue;
    }
    if (frame?.type === "req") out.push({ conn: rec.conn, method: frame.method, params: frame.params });
  }
  return out;
}

const refusal = driverRefusal();

describe("gateway link through the native driver and the stand-in gateway", { skip: refusal ?? false }, () => {
  let app;
  const linkState = () => app.page.evaluate(() => window.__ulmaroTest.gateway.getState());
  const waitForState = (state, timeout) =>
    app.page.waitForFunction((s) => window.__ulmaroTest.gateway.getState() === s, state, { timeout, polling: 100 });
  const chat = (args) => app.page.evaluate((a) => window.__ulmaroTest.gateway.chat(a), args);

  before(async () => {
    app = await launch({
      backend: "driver",
      driver: {
        openclawConfig: {
          gateway: { auth: { token: "test-gw-token" }, mode: "local" },
          models: { providers: { standin: { apiKey: "sk-test", baseUrl: "http://127.0.0.1:9/v1", models: [{ id: "m", name: "m" }] } } },
        },
      },
    });
    await app.open("/");
  });

  after(async () => {
    await app?.close();
  });

  // Each failure carries the page's console and the driver's log.
  const explained = (body) => async () => {
    try {
      await body();
    } catch (e) {
      // Events that reached no page and lines of the driver that were neither events nor answers: a record
      // missing from a case is either among them or was never sent.
      const lost = [...app.undelivered, ...app.driver.others].map((x) => JSON.stringify(x).slice(0, 300));
      e.message += `\n--- page console ---\n${app.logs.join("\n")}\n--- undelivered ---\n${lost.join("\n")}`;
      e.message += `\n--- driver ---\n${app.driver.log().slice(-6000)}`;
      throw e;
    }
  };

  it(
    "connects with the stored token and the three operator scopes",
    explained(async () => {
      await waitForState("authenticated", CONNECT_LIMIT_MS);
      const connects = (await requests()).filter((r) => r.method === "connect");
      assert.equal(connects.length, 1);
      assert.equal(connects[0].params.auth.token, "test-gw-token");
      assert.deepEqual(connects[0].params.scopes, SCOPES);
      const args = app.driver.calls.find((c) => c.name === "connect_gateway").args;
      assert.deepEqual(Object.keys(args).sort(), ["startup_wait_secs", "token", "url"]);
      assert.equal(args.startup_wait_secs, 120);
      // The token reaches the native side as an argument, never the console.
      assert.ok(!app.logs.some((l) => l.includes("test-gw-token")), "token in the page console");
    }),
  );

  it(
    "subscribes a session once per connection and sends the chat with its run id",
    explained(async () => {
      await waitForState("authenticated", CONNECT_LIMIT_MS);
      const key = "agent:helper:channel-g1001";
      const args = { agentId: "openclaw/helper", message: "今天天气如何", user: "channel-g1001", channelId: "g1001" };
      const mark = (await requests()).length;
      const first = await chat(args);
      assert.equal(first.sessionKey, key);
      assert.match(first.runId, /^g1001-\d{13}$/);
      const second = await chat(args);
      const sent = await until("two chats at the gateway", async () => {
        const r = (await requests()).slice(mark);
        return r.filter((f) => f.method === "chat.send").length === 2 && r;
      });
      assert.deepEqual(
        sent.map((f) => [f.method, f.params]),
        [
          ["sessions.messages.subscribe", { key }],
          ["chat.send", { idempotencyKey: first.runId, message: args.message, sessionKey: key }],
          ["chat.send", { idempotencyKey: second.runId, message: args.message, sessionKey: key }],
        ],
      );

      // The connection breaks: the link reconnects after its delay and subscribes the session again.
      const before = sent[0].conn;
      await standin("drop", {});
      await until("the link to notice the drop", async () => (await linkState()) !== "authenticated");
      await waitForState("authenticated", CONNECT_LIMIT_MS);
      const mark2 = (await requests()).length;
      const third = await chat(args);
      const again = await until("the chat after the reconnect", async () => {
        const r = (await requests()).slice(mark2);
        return r.some((f) => f.method === "chat.send") && r;
      });
      assert.deepEqual(
        again.map((f) => [f.method, f.params]),
        [
          ["sessions.messages.subscribe", { key }],
          ["chat.send", { idempotencyKey: third.runId, message: args.message, sessionKey: key }],
        ],
      );
      assert.notEqual(again[0].conn, before, "the new chat went over a new connection");
      assert.ok(app.logs.includes("[Gateway] Reconnecting in 10s (attempt 1/7)"), "reconnect logged");
    }),
  );

  it(
    "hands the channel's handler the records of the agent's run in order, and nothing of a user message",
    explained(async () => {
      await waitForState("authenticated", CONNECT_LIMIT_MS);
      await app.page.evaluate(() => {
        window.__seen = [];
        window.__ulmaroTest.gateway.subscribeToChannel("c1", (r) => window.__seen.push(r));
      });
      await chat({ agentId: "helper", message: "hi", user: "channel-c1", channelId: "c1" });
      const key = "agent:helper:channel-c1";
      const message = (role, content) => ({
        type: "event",
        event: "session.message",
        payload: { sessionKey: key, message: { role, content } },
      });
      // The stand-in runs the chat by itself, as the gateway does; a user's line and then a marker follow it.
      await until("the end of the run", () => app.page.evaluate(() => window.__seen.some((r) => r.kind === "end")));
      await standin("push", { frame: message("user", "from the user") });
      await standin("push", { frame: message("assistant", [{ type: "text", text: "marker" }]) });
      const seen = await until("the marker", async () => {
        const s = await app.page.evaluate(() => window.__seen);
        return s.some((r) => r.text === "marker") && s;
      });
      // What the stand-in sent of the session, to tell a frame lost on the way from one never sent.
      const sent = async () =>
        (await standin("journal"))
          .split("\n")
          .filter((l) => l.includes('"kind":"ws-out"') && l.includes(key))
          .map((l) => JSON.parse(JSON.parse(l).raw))
          .filter((f) => f.type === "event")
          .map((f) => `${f.event} ${f.payload?.state ?? f.payload?.message?.role ?? ""}`);
      assert.deepEqual(
        seen.map((r) => [r.kind, r.sessionKey, r.text ?? r.outcome]),
        [
          ["progress", key, undefined],
          ["progress", key, undefined],
          ["reply", key, "echo: hi"],
          ["end", key, "final"],
          ["reply", key, "marker"],
        ],
        `records ${JSON.stringify(seen)}; the stand-in sent: ${(await sent()).join(", ")}`,
      );
    }),
  );
});
