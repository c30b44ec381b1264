import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { signIn, startCommunity } from "./harness/community.mjs";

let service;
before(async () => {
  service = await startCommunity(["--fixture", "screens"]);
});
after(() => service?.stop());

const ALICE_BOB = "99100001100002";
const ALICE_GROUP = "1000019501";

/** Resets the stand-in, runs `scene` against it, signs in as `user` and runs the body. */
async function signedIn(user, body, { scene, native } = {}) {
  await service.control("reset", { fixture: "screens" });
  await scene?.();
  return withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) }, native }, async (app) => {
    await app.open("/");
    await signIn(app.page, user);
    await body(app);
  });
}

async function until(fn, what) {
  for (let i = 0; i < 300; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}
async function waitRequests(method, path, n = 1) {
  let list = [];
  await until(async () => (list = await service.requests(method, path)).length >= n, `${n} × ${method} ${path}`);
  return list;
}
const state = (page) =>
  page.evaluate(() => {
    const s = window.__ulmaroTest.store.getState();
    return { current: s.currentChannelId, dmMode: s.dmMode, groups: s.groupChannels.map((c) => ({ ...c })) };
  });
async function openMessages(page) {
  await page.getByRole("button", { name: "消息", exact: true }).click();
  await page.getByTestId("dm-channel-list").waitFor();
}
const conversation = (page, id) => page.getByTestId(`dm-row-${id}`);
const menu = (page) => page.getByTestId("context-menu");
const menuItems = (page) => menu(page).getByRole("menuitem").allTextContents();

describe("messages view against the stand-in", () => {
  it("shows 99+ for 120 unread; opening the conversation, by its row or by 消息, reports it read and clears the badge", () =>
    signedIn(
      "100001",
      async ({ page }) => {
        await openMessages(page);
        // 消息 opens the latest conversation, the group chat: its badge goes at once, as for a click on its row.
        assert.equal((await state(page)).current, ALICE_GROUP);
        const [groupPut] = await waitRequests("PUT", `/api/dm/${ALICE_GROUP}/read-status`);
        assert.equal(groupPut.body.last_read_msg_id, lastIds[ALICE_GROUP]);
        await conversation(page, ALICE_GROUP).getByTestId("unread-badge").waitFor({ state: "detached" });
        // The direct message keeps its badge until it is opened.
        for (const id of [ALICE_BOB]) {
          const row = conversation(page, id);
          assert.equal(await row.getByTestId("unread-badge").textContent(), "99+", id);
          await row.click();
          const [put] = await waitRequests("PUT", `/api/dm/${id}/read-status`);
          assert.equal(put.body.last_read_msg_id, lastIds[id], id);
          await row.getByTestId("unread-badge").waitFor({ state: "detached" });
          assert.equal(await row.getAttribute("data-active"), "true");
          assert.equal((await state(page)).current, id);
        }
      },
      {
        scene: async () => {
          for (const id of [ALICE_BOB, ALICE_GROUP]) {
            const seeded = await service.control("seed-messages", { channel_id: id, count: 120, sender_ids: ["100002"] });
            lastIds[id] = seeded.last_id;
          }
        },
      },
    ));

  it("shows a conversation of its list, never a channel: the open one after a restart, the remembered or first one when the lists come late", () =>
    signedIn("100001", async (app) => {
      const { page } = app;
      const title = () => page.getByTestId("header-title").textContent();
      await openMessages(page);
      await conversation(page, ALICE_BOB).click();
      await until(async () => (await title()) === "bob", "bob's conversation");

      // Quit and start again: the stored view comes back, and the sign-in's loading of the lists keeps it.
      await app.open("/");
      await page.getByPlaceholder("请输入ID号、邮箱或手机号").fill("100001");
      await page.getByPlaceholder("请输入密码").fill("alice-pass-1");
      await page.getByRole("button", { name: "登录", exact: true }).click();
      await conversation(page, ALICE_BOB).waitFor();
      await waitRequests("GET", "/api/dm/list", 2);
      await page.waitForFunction(() => window.__ulmaroTest.store.getState().servers.length > 0);
      await page.getByTestId("header-title").getByText("bob").waitFor();
      assert.equal(await conversation(page, ALICE_BOB).getAttribute("data-active"), "true");
      assert.deepEqual(await state(page).then(({ current, dmMode }) => ({ current, dmMode })), { current: ALICE_BOB, dmMode: true });

      // From a channel into 消息 before the conversations are known: the empty view, then the remembered one.
      const bottom = page.getByTestId("sidebar-bottom");
      await bottom.getByRole("button", { name: "群组", exact: true }).click();
      await page.getByTestId("channel-row-g1001").click();
      const held = await page.evaluate(() => {
        const s = window.__ulmaroTest.store.getState();
        const lists = { dms: s.dmChannels, groups: s.groupChannels };
        s.setDMChannels([]);
        s.setGroupChannels([]);
        s.setLastDMChannelId(null);
        return lists;
      });
      await bottom.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByText("选择一个频道开始聊天").waitFor();
      assert.equal(await title(), "选择一个频道");
      assert.equal((await state(page)).current, null);
      await page.evaluate(({ dms, groups }) => {
        const s = window.__ulmaroTest.store.getState();
        s.setLastDMChannelId("21000000199100001");
        s.setDMChannels(dms);
        s.setGroupChannels(groups);
      }, held);
      await until(async () => (await state(page)).current === "21000000199100001", "the remembered conversation");
      assert.equal(await conversation(page, "21000000199100001").getAttribute("data-active"), "true");
    }));

  it("with no conversation at all, the messages view's member column lists nobody from the channel left behind", () =>
    signedIn("100003", async ({ page }) => {
      const column = page.getByTestId("member-list");
      await column.getByTestId("member-100004").waitFor();
      await page.getByTestId("sidebar-bottom").getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").getByText("暂无消息").waitFor();
      await page.getByText("选择一个频道开始聊天").waitFor();
      assert.equal(await column.locator("[data-testid^=member-1],[data-testid^=member-2]").count(), 0);
      assert.ok(await column.getByTitle("增加成员").isDisabled());
      // Back in the channel its members come back.
      await page.getByTestId("sidebar-bottom").getByRole("button", { name: "群组", exact: true }).click();
      await column.getByTestId("member-100004").waitFor();
    }));

  it("starts a group chat with bob and 小助手, named after them, whose own menu renames and dissolves it", () =>
    signedIn("100001", async ({ page }) => {
      await openMessages(page);
      await page.getByRole("button", { name: "发起群聊" }).click();
      const dialog = page.getByTestId("group-chat-dialog");
      await dialog.getByRole("checkbox", { name: "bob" }).click();
      await dialog.getByRole("tab", { name: "我的机器人" }).click();
      await dialog.getByRole("checkbox", { name: "小助手" }).click({ force: true });
      assert.equal(await dialog.getByTestId("chosen-count").textContent(), "已选2位");
      // The list's first entry for the new chat; the service's new_group event may reload the list later.
      await page.evaluate(() => {
        const store = window.__ulmaroTest.store;
        const known = new Set(store.getState().groupChannels.map((c) => c.id));
        const stop = store.subscribe((s) => {
          const fresh = s.groupChannels.find((c) => !known.has(c.id));
          if (fresh) {
            window.__firstGroupEntry = { ...fresh };
            stop();
          }
        });
      });
      await dialog.getByRole("button", { name: "创建", exact: true }).click();
      const [created] = await waitRequests("POST", "/api/dm");
      assert.deepEqual(created.body, { initiator_id: "100001", participant_ids: ["100002", "210000001"], dm_type: "group" });
      await dialog.waitFor({ state: "detached" });

      const { current, dmMode } = await state(page);
      assert.ok(current.startsWith("100001") && current.includes("95") && current !== ALICE_GROUP, current);
      assert.equal(dmMode, true);
      const first = await page.evaluate(() => window.__firstGroupEntry);
      assert.deepEqual(
        { id: first.id, name: first.friendName, members: first.member_count, creator: first.creator_id, unread: first.unreadCount },
        { id: current, name: "群聊（bob、小助手）", members: 3, creator: "100001", unread: 0 },
      );
      const row = conversation(page, current);
      assert.equal(await row.getAttribute("data-active"), "true");

      await row.click({ button: "right" });
      assert.deepEqual(await menuItems(page), ["复制会话ID", "导出聊天记录", "修改群名", "解散本群", "清空聊天内容", "删除会话"]);
      await page.getByTestId("header-title").click();
      await menu(page).waitFor({ state: "detached" });

      // A name of blanks sends nothing, by Enter as by 确定; a real one is stored trimmed.
      for (const submit of [(input) => input.press("Enter"), () => menu(page).getByRole("button", { name: "确定" }).click()]) {
        await row.click({ button: "right" });
        await menu(page).getByRole("menuitem", { name: "修改群名" }).click();
        const input = menu(page).getByPlaceholder("输入新群名");
        assert.ok((await row.textContent()).includes(await input.inputValue()), "pre-filled with the shown name");
        await input.fill("   ");
        await submit(input);
        await menu(page).waitFor({ state: "detached" });
      }
      await row.click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "修改群名" }).click();
      await menu(page).getByPlaceholder("输入新群名").fill("  周会  ");
      await menu(page).getByRole("button", { name: "确定" }).click();
      const renames = await waitRequests("PUT", `/api/groups/${current}`);
      assert.deepEqual(
        renames.map((r) => r.body),
        [{ name: "周会" }],
      );
      await until(async () => /周会/.test(await row.textContent()), "the new name in the row");

      await row.click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "解散本群" }).click();
      const box = page.getByRole("alertdialog", { name: "确认解散群聊" });
      assert.equal(await box.locator("p").innerText(), "确定要解散「周会」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。");
      await box.getByRole("button", { name: "解散" }).click();
      await waitRequests("DELETE", `/api/groups/${current}/dissolve`);
      await row.waitFor({ state: "detached" });
      await menu(page).waitFor({ state: "detached" });
      assert.equal((await state(page)).current, "");
    }));

  it("a new group chat keeps its first place and its own name when the real-time reload overtakes it", () =>
    signedIn("100001", async ({ page }) => {
      await openMessages(page);
      // The reload that the service's new_group event starts answers only after the creation's answer
      // was listed.
      let release;
      const held = new Promise((ok) => (release = ok));
      let asked = false;
      await page.route(/\/api\/groups\?user_id=/, async (route) => {
        asked = true;
        await held;
        await route.continue();
      });
      await page.getByRole("button", { name: "发起群聊" }).click();
      const dialog = page.getByTestId("group-chat-dialog");
      await dialog.getByRole("checkbox", { name: "bob" }).click();
      await dialog.getByRole("tab", { name: "我的机器人" }).click();
      await dialog.getByRole("checkbox", { name: "小助手" }).click({ force: true });
      await dialog.getByRole("button", { name: "创建", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      const { current } = await state(page);
      await until(async () => asked, "the reload on new_group");
      await page.evaluate(() => {
        const store = window.__ulmaroTest.store;
        window.__groupsReloaded = false;
        const stop = store.subscribe((s, before) => {
          if (s.groupChannels !== before.groupChannels) {
            window.__groupsReloaded = true;
            stop();
          }
        });
      });
      release();
      await page.waitForFunction(() => window.__groupsReloaded);

      const rows = page.getByTestId("dm-channel-list").locator("[data-testid^=dm-row-]");
      assert.equal(await rows.first().getAttribute("data-testid"), `dm-row-${current}`);
      assert.match(await rows.first().textContent(), /群聊（bob、小助手）/);
      const entry = await page.evaluate((id) => window.__ulmaroTest.store.getState().groupChannels.find((c) => c.id === id), current);
      assert.equal(entry.friendName, "群聊（bob、小助手）");
      // The rest of the reload is taken: the earlier group chat is still listed.
      await conversation(page, ALICE_GROUP).waitFor();
    }));

  it("offers only 退出群聊 on another's group chat; leaving takes it off the list", () =>
    signedIn("100002", async ({ page }) => {
      await openMessages(page);
      const row = conversation(page, ALICE_GROUP);
      await row.click({ button: "right" });
      const items = await menuItems(page);
      assert.ok(items.includes("退出群聊"), items.join());
      for (const own of ["修改群名", "解散本群"]) assert.ok(!items.includes(own), items.join());
      await menu(page).getByRole("menuitem", { name: "退出群聊" }).click();
      await page.getByRole("alertdialog", { name: "确认退出群聊" }).getByRole("button", { name: "退出" }).click();
      await waitRequests("DELETE", `/api/groups/${ALICE_GROUP}/leave`);
      await row.waitFor({ state: "detached" });
    }));

  it("adds a bot to a channel from its menu; members already in it are dimmed and cannot be chosen", () =>
    signedIn("100001", async ({ page }) => {
      const open = async () => {
        await page.getByTestId("channel-row-g1001").click({ button: "right" });
        await menu(page).getByRole("menuitem", { name: "添加成员" }).click();
        const dialog = page.getByRole("dialog").filter({ has: page.getByTestId("add-members-dialog") });
        await dialog.getByText("#综合").waitFor();
        await dialog.getByRole("tab", { name: "我的机器人" }).click();
        await dialog.getByRole("checkbox", { name: "写手" }).waitFor();
        return dialog;
      };
      // The member column's button names the open channel the way the channel menu does, with one "#".
      await page.getByTestId("header-title").getByText("# 综合").waitFor();
      await page.getByTestId("member-sidebar").getByTitle("增加成员").click();
      const fromColumn = page.getByTestId("add-members-dialog").locator("xpath=ancestor::*[@role='dialog']");
      assert.equal(await fromColumn.getByText(/#/).textContent(), "#综合");
      await page.keyboard.press("Escape");
      await fromColumn.waitFor({ state: "detached" });
      let dialog = await open();
      const dimmed = async () => {
        const out = [];
        for (const row of await dialog.getByTestId("pick-row").all())
          if ((await row.getAttribute("aria-disabled")) === "true") out.push(await row.getAttribute("aria-label"));
        return out;
      };
      assert.deepEqual(await dimmed(), ["小助手", "分析师"]);
      await dialog.getByRole("checkbox", { name: "小助手" }).click({ force: true });
      await dialog.getByRole("checkbox", { name: "写手" }).click();
      assert.equal(await dialog.getByTestId("chosen-count").textContent(), "已选1位");
      await dialog.getByRole("button", { name: "确定", exact: true }).click();
      const [added] = await waitRequests("POST", "/api/channels/g1001/members");
      assert.deepEqual(added.body, { user_ids: [], bot_ids: ["210000003"], role_ids: [] });
      await dialog.waitFor({ state: "detached" });

      dialog = await open();
      assert.deepEqual(await dimmed(), ["小助手", "分析师", "写手"]);
    }));

  it("exports a conversation to the typed path and reports the lines; a refused write shows and can be retried", async () => {
    const writes = [];
    let refuse = true;
    const write_file = ({ path, content }) => {
      writes.push({ path, content });
      if (refuse) {
        refuse = false;
        throw "写入失败: 权限不足";
      }
      return path.replace(/^~\//, "/home/test/");
    };
    await signedIn(
      "100001",
      async ({ page }) => {
        // The channel menu of the community view opens the same dialog, named after the channel.
        await page.getByTestId("channel-row-g1001").click({ button: "right" });
        await menu(page).getByRole("menuitem", { name: "导出聊天记录" }).click();
        let dialog = page.getByTestId("export-chat-dialog");
        assert.match(await dialog.getByPlaceholder("~/Desktop/聊天记录.txt").inputValue(), /^~\/Desktop\/综合_\d{4}-\d{2}-\d{2}\.txt$/);
        assert.equal(await dialog.getByText("频道: 综合").count(), 1);
        await dialog.getByRole("button", { name: "关闭" }).click();
        await dialog.waitFor({ state: "detached" });

        await openMessages(page);
        await conversation(page, ALICE_BOB).click({ button: "right" });
        await menu(page).getByRole("menuitem", { name: "导出聊天记录" }).click();
        dialog = page.getByTestId("export-chat-dialog");
        await dialog.getByPlaceholder("~/Desktop/聊天记录.txt").fill("~/exports/bob.txt");
        await dialog.getByRole("button", { name: "确认导出" }).click();
        await dialog.getByText("写入失败: 权限不足").waitFor();
        await dialog.getByRole("button", { name: "确认导出" }).click();
        const done = dialog.getByTestId("export-done");
        await done.waitFor();
        assert.equal(await done.textContent(), "已保存到 /home/test/exports/bob.txt（3 行）");

        assert.equal(writes.length, 2);
        const [{ path, content }] = writes.slice(-1);
        assert.equal(path, "~/exports/bob.txt");
        const lines = content.split("\n");
        assert.deepEqual(
          lines.map((l) => l.replace(/^\S+ \S+ /, "")),
          ["bob: 消息 1", "bob: 消息 2", ""],
        );
        await dialog.getByRole("button", { name: "完成" }).click();
        await dialog.waitFor({ state: "detached" });
      },
      {
        native: { commands: { write_file } },
        scene: () => service.control("seed-messages", { channel_id: ALICE_BOB, count: 2, sender_ids: ["100002"] }),
      },
    );
  });
});

const lastIds = {};
