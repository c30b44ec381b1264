import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { asUser, signIn, startCommunity } from "./harness/community.mjs";

let service;
before(async () => {
  service = await startCommunity(["--fixture", "screens"]);
});
after(() => service?.stop());

/** Signs in as `user` against a freshly reset stand-in and waits for the rail. */
async function withSignedIn(user, body, { clock = false, scene } = {}) {
  await service.control("reset", { fixture: "screens" });
  await scene?.();
  return withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
    if (clock) await app.page.clock.install();
    await app.open("/");
    const { page } = app;
    await signIn(page, user);
    await body(app);
  });
}

const state = (page) =>
  page.evaluate(() => {
    const s = window.__ulmaroTest.store.getState();
    return { server: s.currentServerId, channel: s.currentChannelId, servers: s.servers, unread: s.channelUnreadCounts };
  });
const item = (page, name) => page.getByRole("menuitem", { name, exact: true });
const requests = (method, path) => service.requests(method, path);
/** Waits until the stand-in has logged `n` requests of that method and path. */
async function waitRequests(method, path, n = 1) {
  for (let i = 0; i < 200; i++) {
    const list = await requests(method, path);
    if (list.length >= n) return list;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`no ${n} × ${method} ${path}`);
}
const toast = (page, text) => page.getByText(text, { exact: true }).first().waitFor();
/** Rows of the tree in screen order, as "cat:<id>" and "ch:<id>". */
const treeOrder = (page) =>
  page
    .getByTestId("channel-tree")
    .evaluate((el) =>
      [...el.querySelectorAll("[data-testid^=category-row-],[data-testid^=channel-row-]")].map((r) =>
        r.dataset.testid.replace("category-row-", "cat:").replace("channel-row-", "ch:"),
      ),
    );

describe("community sidebar against the stand-in", () => {
  it("owner creates channels under a category; the community stays; a name is shown as text", () =>
    withSignedIn("100001", async ({ page }) => {
      for (const id of ["c1001", "c1002", "c1003"]) await page.getByTestId(`rail-${id}`).waitFor();
      await page.getByTestId("channel-row-g1001").waitFor();
      assert.equal(await page.getByTestId("header-title").textContent(), "# 综合");

      await page.getByTestId("channel-row-g1001").click({ button: "right" });
      await item(page, "添加频道").click();
      const dialog = page.getByRole("dialog");
      await dialog.getByPlaceholder("输入频道名称").fill("新频道");
      await dialog.locator("select").selectOption({ label: "项目" });
      await dialog.getByRole("button", { name: "创建", exact: true }).click();
      const [created] = await waitRequests("POST", "/api/channels");
      assert.deepEqual(created.body, { name: "新频道", community_id: "c1001", type: "group", category_id: "k1001" });
      await dialog.waitFor({ state: "detached" });
      const order = await treeOrder(page);
      const newRow = order.find((r) => !/g100[1-4]/.test(r) && r.startsWith("ch:"));
      assert.ok(newRow, order.join());
      assert.ok(order.indexOf(newRow) > order.indexOf("cat:k1001") && order.indexOf(newRow) < order.indexOf("cat:k1002"), order.join());
      assert.equal((await state(page)).server, "c1001");

      // Enter without a category: the toast, and no request.
      await page.getByTestId("panel-header").click({ button: "right" });
      await item(page, "添加频道").click();
      await dialog.getByPlaceholder("输入频道名称").fill("另一个");
      await dialog.getByPlaceholder("输入频道名称").press("Enter");
      await toast(page, "请先创建分类");
      // A markup-looking name under another category is shown literally.
      const markup = "<img src=x onerror=alert(1)>";
      await dialog.getByPlaceholder("输入频道名称").fill(markup);
      await dialog.locator("select").selectOption({ label: "运营" });
      await dialog.getByPlaceholder("输入频道名称").press("Enter");
      await waitRequests("POST", "/api/channels", 2);
      await page.getByText(markup, { exact: true }).waitFor();
      assert.equal((await requests("POST", "/api/channels")).length, 2);
      assert.equal(await page.locator("img[src=x]").count(), 0);
    }));

  it("dragging the second community onto the first saves the order once and keeps the open channel", () =>
    withSignedIn("100001", async ({ page }) => {
      await page.getByTestId("channel-row-g1003").click();
      await page.getByTestId("rail-c1002").dragTo(page.getByTestId("rail-c1001"));
      const [put] = await waitRequests("PUT", "/api/communities/reorder");
      assert.deepEqual(put.body.items.slice(0, 2), [
        { id: "c1002", sort_order: 0 },
        { id: "c1001", sort_order: 1 },
      ]);
      const s = await state(page);
      assert.deepEqual(
        s.servers.map((c) => c.id),
        ["c1002", "c1001", "c1003"],
      );
      assert.deepEqual([s.server, s.channel], ["c1001", "g1003"]);
      // Another click proves the page settled; the drag's end did not save a second time.
      await page.getByTestId("rail-c1002").click();
      await page.getByTestId("channel-row-g2001").waitFor();
      assert.equal((await requests("PUT", "/api/communities/reorder")).length, 1);
    }));

  it("creating a community and moving a channel to another category keep the open community and channel", () =>
    withSignedIn("100001", async ({ page }) => {
      await page.getByTestId("channel-row-g1003").click();
      await page.getByTitle("社区·团队").click();
      await page.getByRole("button", { name: "创建社区或团队" }).click();
      await page.getByPlaceholder("输入新团队/社区名称").fill("新社团");
      await page.getByRole("button", { name: "创建", exact: true }).click();
      const [post] = await waitRequests("POST", "/api/communities");
      assert.equal(post.body.name, "新社团");
      assert.equal(post.body.owner_id, "100001");
      assert.match(post.body.avatar, /^\/avatars\/team_avatars\/0[1-8](0[1-9]|10)\.jpg$/);
      await page.getByRole("button", { name: "新社团" }).waitFor();
      assert.deepEqual(Object.values(await state(page)).slice(0, 2), ["c1001", "g1003"]);

      await page.getByTestId("channel-row-g1001").click({ button: "right" });
      await item(page, "关联分类").click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("为「综合」选择归属分类").waitFor();
      await dialog.locator("select").selectOption({ label: "运营" });
      await dialog.getByRole("button", { name: "确定" }).click();
      const [put] = await waitRequests("PUT", "/api/channels/g1001");
      assert.deepEqual(put.body, { category_id: "k1002" });
      // The last category holds both channels: appended by the page once the service agreed, or in the
      // service's own order when its change notice refreshed the tree after that.
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll("[data-testid^=category-row-],[data-testid^=channel-row-]")];
        const tail = rows
          .map((r) => r.dataset.testid)
          .join()
          .split("category-row-k1002,")[1];
        return ["channel-row-g1004,channel-row-g1001", "channel-row-g1001,channel-row-g1004"].includes(tail);
      });
      assert.deepEqual(Object.values(await state(page)).slice(0, 2), ["c1001", "g1003"]);
    }));

  it("a member without a level sees structure items greyed and leaves once the service agrees", () =>
    withSignedIn("100001", async ({ page }) => {
      await page.getByTestId("rail-c1003").click({ button: "right" });
      for (const name of ["社团设置", "添加分类", "添加频道"]) {
        assert.equal(await item(page, name).getAttribute("aria-disabled"), "true", name);
      }
      assert.equal(await item(page, "邀请好友").getAttribute("aria-disabled"), null);
      assert.equal(await item(page, "解散社团").count(), 0);

      // A refusal keeps the box open and the community in the rail.
      await service.control("fault", { method: "DELETE", path_regex: "^/api/communities/c1003/members/", status: 500, body: { message: "boom" } });
      await item(page, "退出社团").click();
      const box = page.getByTestId("community-confirm");
      await box.getByText('确定要退出 "朋友社区" 吗？').waitFor();
      await box.getByRole("button", { name: "退出" }).click();
      await toast(page, "退出失败，请重试");
      assert.equal(await box.count(), 1);
      assert.equal(await page.getByTestId("rail-c1003").count(), 1);

      await box.getByRole("button", { name: "退出" }).click();
      await page.getByTestId("rail-c1003").waitFor({ state: "detached" });
      const calls = await requests("DELETE", "/api/communities/c1003/members/100001");
      assert.equal(calls.length, 2);
      assert.equal(await box.count(), 0);
    }));

  it("opening a channel clears its unread badge and marks its last message read", () =>
    withSignedIn("100001", async ({ page }) => {
      await page.getByTestId("channel-row-g1003").click();
      await page.evaluate(() => window.__ulmaroTest.store.getState().setChannelUnreadCounts({ g1001: 2 }));
      const row = page.getByTestId("channel-row-g1001");
      await row.getByText("2", { exact: true }).waitFor();
      await row.click();
      await row.getByText("2", { exact: true }).waitFor({ state: "detached" });
      const [put] = await waitRequests("PUT", "/api/channels/g1001/read-status");
      assert.deepEqual(put.body, { last_read_msg_id: "1767600000000001" });
    }));

  it("deleting a channel from its menu: a refusal keeps it, an agreement removes it", () =>
    withSignedIn("100001", async ({ page }) => {
      await service.control("fault", { method: "DELETE", path_regex: "^/api/channels/g1004$", status: 403, body: { message: "无权操作" } });
      for (const outcome of ["refused", "agreed"]) {
        await page.getByTestId("channel-row-g1004").click({ button: "right" });
        await item(page, "删除").click();
        await page.getByTestId("community-confirm").getByRole("button", { name: "删除" }).click();
        if (outcome === "refused") {
          await toast(page, "删除失败，请重试");
          assert.equal(await page.getByTestId("channel-row-g1004").count(), 1);
        } else {
          await page.getByTestId("channel-row-g1004").waitFor({ state: "detached" });
        }
        await page.getByTestId("community-confirm").waitFor({ state: "detached" });
      }
    }));
});

describe("community and channel settings against the stand-in", () => {
  const openCommunitySettings = async (page, tab) => {
    await page.getByTestId("panel-header").click();
    await page.getByTestId("community-settings").getByRole("tab", { name: tab }).click();
  };
  const openChannelSettings = async (page, channelId, tab) => {
    await page.getByTestId(`channel-row-${channelId}`).getByTitle("频道设置").click();
    await page.getByTestId("channel-settings").getByRole("tab", { name: tab }).click();
  };
  const groupOrder = (page) =>
    page
      .getByTestId("identity-group-editor")
      .evaluate((el) => [...el.querySelectorAll("li")].map((r) => r.dataset.testid.slice("identity-group-".length)));

  it("identity groups: reserved names are refused here, a new group is sent, a refused reorder reloads the service order", () =>
    withSignedIn("100001", async ({ page }) => {
      await openCommunitySettings(page, "身份组");
      await page.getByTestId("identity-group-ig3").waitFor();
      assert.deepEqual(await groupOrder(page), ["ig3", "ig1", "ig2"]);
      await page.getByRole("button", { name: "添加身份组" }).click();
      const dialog = page.getByRole("dialog", { name: "添加身份组" });
      await dialog.getByPlaceholder("例如：核心成员、元老...").fill("未分组");
      await dialog.getByRole("button", { name: "确定" }).click();
      await dialog.getByText("该名称为默认身份组，不可使用").waitFor();
      await dialog.getByPlaceholder("例如：核心成员、元老...").fill("核心成员");
      await dialog.getByRole("button", { name: "蓝色" }).click();
      await dialog.getByRole("button", { name: "确定" }).click();
      await dialog.waitFor({ state: "detached" });
      const posts = await requests("POST", "/api/communities/c1001/identity-groups");
      assert.deepEqual(
        posts.map((p) => p.body),
        [{ name: "核心成员", color: "#3B82F6" }],
      );
      await page.getByText("核心成员", { exact: true }).waitFor();
      const served = await groupOrder(page);

      const gets = (await requests("GET", "/api/communities/c1001/identity-groups")).length;
      await service.control("fault", { method: "PUT", path_regex: "identity-groups/reorder$", status: 500, body: { message: "boom" } });
      await page.getByTestId(`identity-group-${served[0]}`).getByTitle("下移").click();
      await waitRequests("GET", "/api/communities/c1001/identity-groups", gets + 1);
      await page.waitForFunction(
        (want) => [...document.querySelectorAll("[data-testid=identity-group-editor] li")].map((r) => r.dataset.testid).join() === want,
        served.map((id) => `identity-group-${id}`).join(),
      );
    }));

  it("member menu: the owner offers the levels below a level-4 member; a level-3 member gets no management and may leave", async () => {
    await withSignedIn("100001", async ({ page }) => {
      await openChannelSettings(page, "g1001", "频道成员");
      await page.getByTestId("channel-member-100002").click({ button: "right" });
      await item(page, "更改权限").click();
      const chooser = page.getByRole("dialog", { name: "选择权限级别" });
      assert.deepEqual(await chooser.locator("button").allTextContents(), ["频道管理员", "普通成员", "观察员", "取消"]);
      await chooser.getByRole("button", { name: "普通成员" }).click();
      const [put] = await waitRequests("PUT", "/api/communities/c1001/members/100002/permission");
      assert.deepEqual(put.body, { permission_level: 2 });
    });
    await withSignedIn("100003", async ({ page }) => {
      await openChannelSettings(page, "g1001", "频道成员");
      await page.getByTestId("channel-member-100004").click({ button: "right" });
      for (const name of ["更改权限", "更改身份组", "移出频道", "移出社团", "禁言"]) {
        const entry = page.getByRole("menuitem", { name: new RegExp(`^${name}`) });
        assert.equal(await entry.getAttribute("title"), "权限不足", name);
      }
      // Not the owner: the channel is left at once, and it leaves the tree once the service agreed.
      await page.keyboard.press("Escape");
      await page.getByTestId("channel-settings").getByRole("button", { name: "退出频道" }).click();
      await waitRequests("DELETE", "/api/channels/g1001/members/100003");
      await page.getByTestId("channel-row-g1001").waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("channel-settings").count(), 0);
    });
  });

  it("channel rules are sent and kept across a reload; a refused delete keeps the channel and shows why", () =>
    withSignedIn("100001", async (app) => {
      const { page } = app;
      await openChannelSettings(page, "g1001", "规则管理");
      const rule = page.getByRole("switch", { name: "允许机器人 @ 其他机器人" });
      assert.equal(await rule.getAttribute("aria-checked"), "true");
      await rule.click();
      const [put] = await waitRequests("PUT", "/api/channels/g1001");
      assert.deepEqual(put.body, { allow_bot_at_members: false });

      await service.control("fault", { method: "DELETE", path_regex: "^/api/channels/g1001$", status: 403, body: { message: "无权操作" } });
      await page.getByTestId("channel-settings").getByRole("button", { name: "删除频道" }).click();
      await page.getByTestId("community-confirm").getByRole("button", { name: "确认删除" }).click();
      await toast(page, "删除失败：无权操作");
      assert.equal(await page.getByTestId("channel-row-g1001").count(), 1);
      assert.equal((await state(page)).channel, "g1001");

      await app.open("/");
      const rules = await page.evaluate(() => JSON.parse(localStorage.getItem("corvel-state")).state.channelBotRules);
      assert.equal(rules.g1001.allowBotAtMembers, false);
    }));

  it("the service's bot rule is the switch's default, also inside a category; a choice made here overrides it", () =>
    withSignedIn(
      "100001",
      async ({ page }) => {
        await openChannelSettings(page, "g1002", "规则管理");
        const rule = page.getByRole("switch", { name: "允许机器人 @ 其他机器人" });
        assert.equal(await rule.getAttribute("aria-checked"), "false");
        await rule.click();
        // The scene's own request is the first.
        const puts = await waitRequests("PUT", "/api/channels/g1002", 2);
        assert.deepEqual(puts.at(-1).body, { allow_bot_at_members: true });
        assert.equal(await rule.getAttribute("aria-checked"), "true");
      },
      { scene: () => asUser(service, "100001", "PUT", "/api/channels/g1002", { allow_bot_at_members: false }) },
    ));

  it("members: the database hint with a retry; five bots at most, added one after the other", () =>
    withSignedIn("100001", async ({ page }) => {
      await service.control("fault", {
        method: "GET",
        path_regex: "^/api/communities/c1001/members$",
        status: 500,
        body: { message: "Database error: column joined_at does not exist" },
      });
      await openCommunitySettings(page, "社团成员");
      const settings = page.getByTestId("community-settings");
      await settings
        .getByText("服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在")
        .waitFor();
      await settings.getByRole("button", { name: "重试" }).click();
      await settings.getByTestId("community-member-100002").waitFor();

      await settings.getByRole("button", { name: "添加机器人" }).click();
      const dialog = page.getByRole("dialog", { name: "添加机器人到社团" });
      await dialog.getByText("test-host", { exact: true }).waitFor();
      const ids = ["210000001", "210000002", "210000003", "210000004", "210000005", "210000006"];
      for (const id of ids) await dialog.getByTestId(`bot-choice-${id}`).waitFor();
      for (const id of ids.slice(0, 5)) await dialog.getByTestId(`bot-choice-${id}`).click();
      await dialog.getByText("已选 5/5 个机器人").waitFor();
      assert.equal(await dialog.getByTestId("bot-choice-210000006").locator("input").isDisabled(), true);
      await dialog.getByTestId("bot-choice-210000006").click({ force: true });
      await dialog.getByText("已选 5/5 个机器人").waitFor();
      await dialog.getByRole("button", { name: "确定" }).click();
      await dialog.waitFor({ state: "detached" });
      const posts = await requests("POST", "/api/communities/c1001/bots");
      assert.deepEqual(
        posts.map((p) => p.body.bot_id),
        ids.slice(0, 5),
      );
    }));
});
