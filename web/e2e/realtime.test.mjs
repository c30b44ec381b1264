// The community real-time channel and presence reporting against the stand-in service, in chromium with
// the mock bridge and the page clock.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp as launchedApp } from "./harness/launch.mjs";
import { startCommunity } from "./harness/community.mjs";

const MACHINE = "test-machine-0001";
const ALICE_BOT_DM = "21000000199100001";
const ALICE_BOB_DM = "99100001100002";

let service;
before(async () => {
  service = await startCommunity(["--var", `MACHINE=${MACHINE}`]);
});
after(() => service?.stop());

async function withApp(body, { config = {}, clock = false } = {}) {
  await service.control("reset", { vars: { MACHINE } });
  if (Object.keys(config).length > 0) await service.control("config", config);
  return launchedApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
    if (clock) await app.page.clock.install();
    await app.open("/");
    await body(app);
    assert.deepEqual(
      app.logs.filter((l) => l.startsWith("pageerror")),
      [],
    );
  });
}

/** Log entries of one kind after `since`. */
async function entries(kind, since = 0) {
  return (await service.control(`log?${new URLSearchParams({ kind, since: String(since) })}`)).entries;
}

/** The first entry after `since` that matches; fails after a generous wait. */
async function waitFor(kind, match = {}, since = 0) {
  const q = new URLSearchParams({ kind, since: String(since), timeout_ms: "60000" });
  for (const [k, v] of Object.entries(match)) q.set(k === "type" ? "type" : `match.${k}`, v);
  const res = await fetch(`${service.base}/_control/wait?${q}`);
  assert.equal(res.status, 200, `no ${kind} ${JSON.stringify(match)} after ${since}`);
  return res.json();
}

const mark = async () => (await service.control("log?kind=none")).next;

async function until(check, what) {
  for (let i = 0; i < 300; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function signIn(page, account, password) {
  await page.getByPlaceholder("请输入ID号、邮箱或手机号").fill(account);
  await page.getByPlaceholder("请输入密码").fill(password);
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.getByTestId("login-form").waitFor({ state: "detached" });
}

async function signOut(page) {
  await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true));
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByTestId("login-form").waitFor();
}

/**
 * Holds the page clock still, so only `runFor` moves the channel's timers. The page's clock runs with the
 * real one until then; the margin covers a slow machine between reading the time and pausing, and the
 * timers it lets fire are none that a test counts.
 */
async function holdClock(page) {
  await page.clock.pauseAt(Date.now() + 10_000);
}

const pageState = (page) => page.evaluate(() => window.__ulmaroTest.ServerSync.getState());
const count = (logs, text) => logs.filter((l) => l.startsWith(text)).length;

describe("real-time channel", () => {
  it("registers with the session token where the service requires one; after a close it reconnects in 3 s and sends what waited after the register", () =>
    withApp(
      async ({ page, logs }) => {
        await signIn(page, "100001", "alice-pass-1");
        const register = await waitFor("ws-in", { type: "register" });
        const token = await page.evaluate(() => window.__ulmaroTest.store.getState().serverToken);
        assert.deepEqual(register.frame, { type: "register", user_id: "100001", machine_hash: MACHINE, token });
        assert.deepEqual(await entries("ws-refused"), []);
        // One socket for the page, although the frame's effects run twice in development.
        assert.equal((await entries("ws-open")).length, 1);
        assert.ok(!logs.some((l) => l.includes(token)), "the token reached the console");

        await holdClock(page);
        const since = await mark();
        await service.control("close", { user_id: "100001" });
        await until(async () => (await pageState(page)) === "disconnected", "the page to see the close");
        await page.evaluate(() =>
          window.__ulmaroTest.singletonSendWsMessage({
            type: "sync_message",
            message_id: "1767700000123456",
            channel_id: "g1001",
            bot_id: "210000001",
            sender_id: "210000001",
            sender_type: "bot",
            sender_name: "小助手",
            content: "排队的回复",
            timestamp: Date.now(),
            mentioned_ids: [],
          }),
        );
        await page.clock.runFor(2900);
        assert.deepEqual(await entries("ws-open", since), []);
        await page.clock.runFor(100);
        const again = await waitFor("ws-in", { type: "register" }, since);
        const reply = await waitFor("ws-in", { type: "sync_message" }, since);
        assert.ok(reply.seq > again.seq, "the queued reply went out before the register");
        assert.equal(reply.frame.content, "排队的回复");
        assert.equal((await entries("ws-open", since)).length, 1);
      },
      { config: { ws_auth: "required" }, clock: true },
    ));

  it("a refused socket is retried every 3 s of page clock without a page error, and registers once allowed", () =>
    withApp(
      async ({ page, logs }) => {
        // Still from before the first attempt: only the clock's runs bring the retries.
        await page.getByTestId("login-form").waitFor();
        await holdClock(page);
        await signIn(page, "100001", "alice-pass-1");
        await waitFor("ws-open", { status: "503" });
        for (let k = 1; k <= 3; k++) {
          await until(() => count(logs, "[ServerSync] Singleton Disconnected") === k, `close ${k}`);
          assert.equal((await entries("ws-open")).length, k);
          if (k < 3) {
            await page.clock.runFor(3000);
            await until(async () => (await entries("ws-open")).length === k + 1, `attempt ${k + 1}`);
          }
        }
        await service.control("config", { refuse_ws: false });
        await page.clock.runFor(3000);
        await waitFor("ws-in", { type: "register", user_id: "100001" });
        assert.deepEqual(
          (await entries("ws-open")).map((e) => e.status),
          [503, 503, 503, 101],
        );
      },
      { config: { refuse_ws: true }, clock: true },
    ));

  it("a new user in the same page registers on the same socket and no longer gets the previous user's messages", () =>
    withApp(async ({ page }) => {
      await signIn(page, "100001", "alice-pass-1");
      await waitFor("ws-in", { type: "register", user_id: "100001" });
      await signOut(page);
      const since = await mark();
      await signIn(page, "100002", "bob-pass-1");
      await waitFor("ws-in", { type: "register", user_id: "100002" }, since);
      assert.equal((await entries("ws-open")).length, 1);

      await service.control("message", { channel_id: ALICE_BOT_DM, sender_id: "210000001", content: "只给 alice" });
      // A later message to bob arrives after it would have.
      await service.control("message", { channel_id: "g1001", sender_id: "100001", content: "给大家" });
      await page.waitForFunction(() => (window.__ulmaroTest.store.getState().serverMessages.g1001 ?? []).some((m) => m.content === "给大家"));
      const stored = await page.evaluate((dm) => window.__ulmaroTest.store.getState().serverMessages[dm], ALICE_BOT_DM);
      assert.equal(stored, undefined);
      assert.deepEqual(
        (await entries("ws-out", since)).filter((e) => e.frame.channel_id === ALICE_BOT_DM),
        [],
      );
    }));

  it("messages in the open direct message mark it read once a second; one id pushed twice is stored once", () =>
    withApp(
      async ({ page }) => {
        await signIn(page, "100001", "alice-pass-1");
        await waitFor("ws-in", { type: "register" });
        await page.waitForFunction((dm) => window.__ulmaroTest.store.getState().dmChannels.some((c) => c.id === dm), ALICE_BOB_DM);
        // The communities have loaded and their first channel is open; then the user opens the conversation.
        await page.waitForFunction(() => window.__ulmaroTest.store.getState().currentChannelId === "g1001");
        await page.evaluate((dm) => {
          const s = window.__ulmaroTest.store.getState();
          s.setDmMode(true);
          s.setCurrentChannel(dm);
        }, ALICE_BOB_DM);
        await holdClock(page);

        const ids = [];
        for (const n of [1, 2, 3])
          ids.push((await service.control("message", { channel_id: ALICE_BOB_DM, sender_id: "100002", content: `第${n}条` })).message_id);
        await page.waitForFunction(([dm, n]) => (window.__ulmaroTest.store.getState().serverMessages[dm] ?? []).length === n, [ALICE_BOB_DM, 3]);
        await page.clock.runFor(1000);
        ids.push((await service.control("message", { channel_id: ALICE_BOB_DM, sender_id: "100002", content: "第4条" })).message_id);
        const path = `/api/dm/${ALICE_BOB_DM}/read-status`;
        await waitFor("http", { method: "PUT", path, last_read_msg_id: ids[3] });
        const marks = (await service.requests("PUT", path)).map((e) => e.body.last_read_msg_id);
        assert.deepEqual(marks, [ids[0], ids[3]]);
        assert.equal(
          await page.evaluate((dm) => window.__ulmaroTest.store.getState().dmChannels.find((c) => c.id === dm).unreadCount, ALICE_BOB_DM),
          0,
        );

        const frame = {
          type: "new_message",
          message_id: "1767700000999001",
          channel_id: ALICE_BOB_DM,
          sender_id: "100002",
          sender_name: "bob",
          sender_type: "user",
          content: "两次",
          timestamp: Date.now(),
          mentioned_ids: [],
          mentions: [],
        };
        for (let i = 0; i < 2; i++) await service.control("frame", { to: { user_id: "100001" }, frame });
        await service.control("message", { channel_id: ALICE_BOB_DM, sender_id: "100002", content: "之后" });
        await page.waitForFunction((dm) => window.__ulmaroTest.store.getState().serverMessages[dm].some((m) => m.content === "之后"), ALICE_BOB_DM);
        const twice = await page.evaluate(
          (dm) => window.__ulmaroTest.store.getState().serverMessages[dm].filter((m) => m.id === "1767700000999001").length,
          ALICE_BOB_DM,
        );
        assert.equal(twice, 1);
      },
      { clock: true },
    ));
});

describe("presence", () => {
  it("bot identities, bots online and offline with the gateway, the user's status, and the unload beacon", () =>
    withApp(
      async (app) => {
        const { page, mock } = app;
        await signIn(page, "100001", "alice-pass-1");
        // Signing in reports the bound bots once, whether the gateway is connected or not.
        await waitFor("http", { method: "POST", path: "/api/bot/sync" });
        await until(() => mock.calls.some((c) => c.name === "restrict_config_file" && c.args.key === "bot-identity"), "the identity file");
        const identity = mock.calls.findIndex((c) => c.name === "write_corvel_config" && c.args.key === "bot-identity");
        const restrict = mock.calls.findIndex((c) => c.name === "restrict_config_file" && c.args.key === "bot-identity");
        assert.ok(identity >= 0 && identity < restrict, "restricted before it was written");
        assert.deepEqual(Object.keys(mock.calls[identity].args.value).sort(), ["analyst", "helper"]);
        assert.deepEqual(mock.configFiles.get("bot_ids"), { bot_ids: ["210000001", "210000002"] });

        // The status heartbeat: at once on a change, then every 30 s of clock.
        await waitFor("http", { path: "/api/online-status/heartbeat", status: "online" });
        await holdClock(page);
        let since = await mark();
        await page.evaluate(() => window.__ulmaroTest.store.getState().setUserStatus("busy"));
        const busy = await waitFor("http", { path: "/api/online-status/heartbeat" }, since);
        assert.deepEqual(busy.body, { user_id: "100001", status: "busy" });
        since = busy.seq;
        await page.clock.runFor(30_000);
        assert.equal((await waitFor("http", { path: "/api/online-status/heartbeat" }, since)).body.status, "busy");

        since = await mark();
        await app.emit("gateway:connected", { scopes: ["operator.read", "operator.write", "operator.admin"] });
        const sync = await waitFor("http", { method: "POST", path: "/api/bot/sync" }, since);
        assert.deepEqual(sync.body, { machine_hash: MACHINE, uid: "100001", bot_ids: ["210000001", "210000002"] });
        since = await mark();
        await app.emit("gateway:disconnected", null);
        const offline = await waitFor("http", { method: "POST", path: "/api/bot/offline" }, since);
        assert.deepEqual(offline.body, { machine_hash: MACHINE, uid: "100001" });

        await page.close({ runBeforeUnload: true });
        let beacon;
        await until(async () => {
          beacon = (await service.control("state?part=offline")).find((b) => b.content_type.startsWith("text/plain"));
          return beacon !== undefined;
        }, "the unload beacon");
        assert.deepEqual([beacon.machine_hash, beacon.uid, beacon.authorization], [MACHINE, "100001", false]);
      },
      { clock: true },
    ));

  it("signing out reports this machine's bots offline with the leaving person's session, so nobody sees them online", () =>
    withApp(async ({ page }) => {
      await signIn(page, "100001", "alice-pass-1");
      await waitFor("http", { method: "POST", path: "/api/bot/sync" });
      const online = async () => (await service.control("state?part=bots")).filter((b) => b.owner === "100001" && b.online).map((b) => b.bot_id);
      assert.deepEqual((await online()).sort(), ["210000001", "210000002"]);

      const since = await mark();
      await signOut(page);
      const offline = await waitFor("http", { method: "POST", path: "/api/bot/offline" }, since);
      assert.deepEqual(offline.body, { machine_hash: MACHINE, uid: "100001" });
      const report = (await service.control("state?part=offline")).at(-1);
      assert.equal(report.authorization, true, "sent without the session");
      assert.deepEqual(await online(), []);

      // Another person signing in sends nothing more in the first person's name.
      const next = await mark();
      await signIn(page, "100002", "bob-pass-1");
      await waitFor("http", { path: "/api/online-status/heartbeat", user_id: "100002" }, next);
      assert.deepEqual(
        (await entries("http", next)).filter((e) => e.path === "/api/bot/offline"),
        [],
      );
    }));
});
