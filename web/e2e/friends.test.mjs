import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { asUser, signIn, startCommunity } from "./harness/community.mjs";
import { until } from "./harness/wait.mjs";

let service;
before(async () => {
  service = await startCommunity(["--fixture", "screens"]);
});
after(() => service?.stop());

/** Resets the stand-in, runs `scene`, signs in as alice and runs the body. */
async function signedIn(body, { scene, clock = false } = {}) {
  await service.control("reset", { fixture: "screens" });
  await scene?.();
  return withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
    if (clock) await app.page.clock.install();
    await app.open("/");
    await signIn(app.page, "100001");
    await body(app);
  });
}

const store = (page, pick) => page.evaluate(`(${pick})(window.__ulmaroTest.store.getState())`);
const openSection = async (page, section, testId) => {
  await page.evaluate((s) => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, s), section);
  await page.getByTestId(testId).waitFor();
};
const closeSettings = (page) => page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(false));
/** The friend request behind a notification of the store. */
const requestIdOf = (page, id) =>
  page.evaluate((nid) => window.__ulmaroTest.store.getState().notifications.find((n) => String(n.id) === nid)?.data?.request_id ?? "", id);

const item = (page, name) => page.getByRole("menuitem", { name, exact: true });
const waitRequests = (method, path, n = 1) =>
  until(`${n} × ${method} ${path}`, async () => {
    const list = await service.requests(method, path);
    return list.length >= n && list;
  });

describe("friends", () => {
  it("cards keep five to a row where they fit and fewer in a small window, never cutting a name", async () => {
    await service.control("reset", { fixture: "screens" });
    for (const [viewport, columns] of [
      [{ width: 1120, height: 600 }, 5],
      [{ width: 640, height: 480 }, 2],
    ]) {
      await withApp({ viewport, localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
        const { page } = app;
        await app.open("/");
        await signIn(page, "100001");
        await openSection(page, "friends", "friend-list");
        const list = page.getByTestId("friend-list");
        await list.getByText("bob", { exact: true }).waitFor();
        const shown = await list.evaluate((el) => ({
          columns: getComputedStyle(el).gridTemplateColumns.split(" ").length,
          cut: [...el.querySelectorAll("span.truncate")].filter((s) => s.scrollWidth > s.clientWidth).map((s) => s.textContent),
        }));
        assert.deepEqual(shown, { columns, cut: [] }, `${viewport.width} x ${viewport.height}`);
      });
    }
  });

  it("a sent request is cancelled under the service's id; a second request to the same person is refused", () =>
    signedIn(async ({ page }) => {
      // The messages view's shortcut opens the dialog the sidebar hosts.
      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").getByRole("button", { name: "添加好友" }).click();
      const search = page.getByPlaceholder("输入用户名或ID搜索");
      const sendTo = async (id) => {
        await search.fill(id);
        await search.press("Enter");
        await page.getByTestId("user-hit").getByText(`ID: ${id}`).waitFor();
        await page.getByRole("button", { name: "添加", exact: true }).click();
      };

      await sendTo("100003");
      await page.getByText("好友请求已发送！").waitFor();
      const sent = page.getByTestId("sent-requests").locator("li");
      await sent.filter({ hasText: "carol" }).waitFor();
      const [post] = await waitRequests("POST", "/api/friend-requests");
      assert.deepEqual(post.body, { to_user_id: "100003", message: "" });

      await sendTo("100003");
      await page.getByRole("alert").getByText("已发送过好友请求，请等待对方通过").waitFor();
      assert.equal(await sent.count(), 1);

      const pending = (await asUser(service, "100001", "GET", "/api/friend-requests/sent/100001")).data;
      assert.equal(pending.length, 1);
      await sent.getByRole("button", { name: "取消" }).click();
      await sent.first().waitFor({ state: "detached" });
      const [cancel] = await waitRequests("DELETE", `/api/friend-requests/${pending[0].request_id}`);
      assert.equal(cancel.status, 200);
      assert.deepEqual((await asUser(service, "100001", "GET", "/api/friend-requests/sent/100001")).data, []);
    }));

  it("a sent request that is accepted while the dialog is open loses its 取消, as the conversation list gains the conversation", () =>
    signedIn(async ({ page }) => {
      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").getByRole("button", { name: "添加好友" }).click();
      const search = page.getByPlaceholder("输入用户名或ID搜索");
      const sent = page.getByTestId("sent-requests").locator("li");
      for (const [id, name] of [
        ["100003", "carol"],
        ["100004", "dave"],
      ]) {
        await search.fill(id);
        await search.press("Enter");
        await page.getByTestId("user-hit").getByText(`ID: ${id}`).waitFor();
        await page.getByRole("button", { name: "添加", exact: true }).click();
        await sent.filter({ hasText: name }).waitFor();
      }
      const requests = (await asUser(service, "100001", "GET", "/api/friend-requests/sent/100001")).data;
      const carols = requests.find((r) => r.to_user_id === "100003");
      await asUser(service, "100003", "PUT", `/api/friends/100003/${carols.request_id}/accept`);

      await page.getByTestId("dm-row-99100001100003").waitFor();
      const carol = sent.filter({ hasText: "carol" });
      await carol.getByText("已通过").waitFor();
      assert.equal(await carol.getByRole("button", { name: "取消" }).count(), 0);
      assert.equal(await sent.filter({ hasText: "dave" }).getByRole("button", { name: "取消" }).count(), 1);
    }));

  it("blocking moves a friend to the block list at once; unblocked, the friend is listed again", () =>
    signedIn(async ({ page }) => {
      await openSection(page, "friends", "friends-page");
      const friendCard = page.getByTestId("friend-list").locator("[data-person='100002']");
      await friendCard.getByText("bob").waitFor();
      await page.getByRole("tab", { name: "好友 · 1" }).waitFor();

      await friendCard.click({ button: "right" });
      await item(page, "拉黑").click();
      await page.getByRole("tab", { name: "黑名单 · 1" }).click();
      const blockedCard = page.getByTestId("blocked-list").locator("[data-person='100002']");
      await blockedCard.getByText("已拉黑").waitFor();
      assert.deepEqual((await service.requests("POST", "/api/blocked-users"))[0].body, { user_id: "100001", blocked_user_id: "100002" });
      assert.equal(await page.getByRole("tab", { name: "好友 · 0" }).count(), 1);
      assert.equal((await service.requests("GET", "/api/users/100001/friends")).length, 1, "moved without reloading");

      await blockedCard.click({ button: "right" });
      await item(page, "取消拉黑").click();
      await page.getByText("黑名单为空").waitFor();
      await waitRequests("DELETE", "/api/blocked-users/100002");

      await closeSettings(page);
      await openSection(page, "friends", "friends-page");
      await friendCard.getByText("bob").waitFor();
      assert.equal(await page.getByRole("tab", { name: "黑名单 · 0" }).count(), 1);
    }));
});

describe("notifications", () => {
  it("120 unread show 99+; 全部已读 holds through the next poll; 同意 answers and the entry leaves 1.5 s of clock later", () =>
    signedIn(
      async ({ page }) => {
        const bell = page.getByTestId("notification-bell");
        await bell.getByTestId("bell-badge").getByText("99+").waitFor();
        await bell.getByTitle("通知").click();
        const panel = page.getByTestId("notification-panel");
        await panel.getByTestId("unread-badge").getByText("99+").waitFor();
        const entries = panel.locator("[data-notification]");
        assert.equal(await entries.count(), 120);
        await entries.first().getByText("你好，我是申请人120", { exact: true }).waitFor();
        // Held still from here: polls come only when the test runs the clock, and a slow machine adds no
        // real time to the 1.5 s looked at below.
        const now = await page.evaluate(() => Date.now());
        await page.clock.pauseAt(now + 1000);

        const polls = (await service.requests("GET", "/api/notifications/100001")).length;
        await panel.getByRole("button", { name: "全部已读" }).click();
        await bell.getByTestId("bell-badge").waitFor({ state: "detached" });
        assert.equal((await service.requests("PUT", "/api/notifications/100001/read-all")).length, 0, "marked read here only");
        // One more request arrives; once the poll has brought it, the old ones must still be read.
        await service.control("notifications", { user_id: "100001", count: 1 });
        await page.clock.runFor(30_000);
        await waitRequests("GET", "/api/notifications/100001", polls + 1);
        await bell.getByTestId("bell-badge").getByText("1", { exact: true }).waitFor();
        assert.equal(await entries.count(), 121);
        assert.equal(await panel.locator("[data-notification][data-read=false]").count(), 1);

        const first = entries.first();
        assert.equal(await first.getAttribute("data-read"), "false", "the newest is first");
        const id = await first.getAttribute("data-notification");
        await first.click();
        const dialog = page.getByTestId("friend-request-dialog");
        await dialog.getByText("你好，我是申请人1", { exact: true }).waitFor();
        await dialog.getByRole("button", { name: "同意" }).click();
        await dialog.getByText("已添加 申请人1 为好友").waitFor();
        const [accept] = await waitRequests("PUT", `/api/friends/100001/${await requestIdOf(page, id)}/accept`);
        assert.equal(accept.status, 200);
        const entry = panel.locator(`[data-notification='${id}']`);
        await page.clock.runFor(1400);
        assert.equal(await entry.count(), 1, "still there before 1.5 s");
        await page.clock.runFor(100);
        await entry.waitFor({ state: "detached" });
        await dialog.waitFor({ state: "detached" });
        assert.equal(await entries.count(), 120);
      },
      { clock: true, scene: () => service.control("notifications", { user_id: "100001", count: 120 }) },
    ));
});

describe("support team", () => {
  it("咨询客服 opens a new conversation with the member in the messages view; again, it reuses it without a request", () =>
    signedIn(async ({ page }) => {
      // The conversations loaded at sign-in replace the whole list.
      await until("the conversations of sign-in", () => store(page, (s) => s.dmChannels.some((c) => c.id === "99100001100002")));
      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").getByRole("button", { name: "客服团队" }).click();
      await page.getByTestId("support-page").waitFor();
      await page.getByText("人工客服").first().waitFor();
      await page.locator("[data-staff='000031']").click();
      await page.getByRole("dialog", { name: "物流客服" }).getByText("● 在线").waitFor();
      await page.getByRole("button", { name: "咨询客服" }).click();
      await page.getByTestId("settings-modal").waitFor({ state: "detached" });
      const [post] = await waitRequests("POST", "/api/dm");
      assert.deepEqual(post.body, { initiator_id: "100001", participant_ids: ["000031"], dm_type: "dm" });
      const opened = await store(page, (s) => ({ dmMode: s.dmMode, current: s.currentChannelId, ids: s.dmChannels.map((c) => c.id) }));
      assert.equal(opened.dmMode, true);
      const { data: held } = await asUser(service, "100001", "GET", "/api/dm/list?user_id=100001");
      assert.equal(opened.current, held.find((c) => c.peer_id === "000031")?.id);
      assert.ok(opened.ids.includes(opened.current), opened.ids.join());
      await page.getByTestId("header-title").getByText("物流客服").waitFor();

      await page.evaluate(() => window.__ulmaroTest.store.getState().setDmMode(false));
      await openSection(page, "support", "support-page");
      await page.locator("[data-staff='000031']").click({ button: "right" });
      await item(page, "咨询客服").click();
      await page.getByTestId("settings-modal").waitFor({ state: "detached" });
      assert.equal(await store(page, (s) => s.dmMode && s.currentChannelId), opened.current);
      assert.equal((await service.requests("POST", "/api/dm")).length, 1);
    }));
});
