import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { asUser, signIn, startCommunity } from "./harness/community.mjs";

let service;
before(async () => {
  service = await startCommunity(["--fixture", "screens"]);
});
after(() => service?.stop());

/** Resets the stand-in, runs `scene` against it, signs in as alice with g1001 open and runs the body. */
async function inChannel(body, { scene, native } = {}) {
  await service.control("reset", { fixture: "screens" });
  await scene?.();
  return withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) }, native }, async (app) => {
    await app.open("/");
    await signIn(app.page, "100001");
    await app.page.getByTestId("message-input").waitFor();
    await body(app);
  });
}

async function waitRequests(method, path, n = 1, keep = () => true) {
  for (let i = 0; i < 300; i++) {
    const list = (await service.requests(method, path)).filter(keep);
    if (list.length >= n) return list;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`no ${n} × ${method} ${path}`);
}
const stored = (page, channel = "g1001") =>
  page.evaluate((c) => (window.__ulmaroTest.store.getState().serverMessages[c] ?? []).map((m) => ({ ...m })), channel);
async function until(fn, what) {
  for (let i = 0; i < 300; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}
const row = (page, text) => page.getByTestId("message-scroll").locator("[data-status]").filter({ hasText: text });
const editor = (page) => page.getByTestId("editor");
const menuItem = (page, name) => page.getByRole("menuitem", { name, exact: true });
const clearHistory = () => asUser(service, "100001", "DELETE", "/api/channels/g1001/messages");

describe("message list against the stand-in", () => {
  it("pages older history at the top, keeping the first row in place, with the ISO 'before' of the oldest", () =>
    inChannel(
      async ({ page }) => {
        const pane = page.getByTestId("message-scroll");
        await row(page, "消息 45").waitFor();
        assert.equal((await stored(page)).length, 30);
        const more = page.getByTitle("加载更多消息");
        await more.waitFor();
        const g1001 = (e) => e.query.channel_id === "g1001";
        const [newest] = await waitRequests("GET", "/api/messages/sync", 1, g1001);
        assert.deepEqual(newest.query, { channel_id: "g1001", limit: "30" });

        // At the top the oldest row starts at the pane's own top; that is where it must stay once the
        // older page is in.
        const top = (await pane.boundingBox()).y;
        await pane.evaluate((el) => (el.scrollTop = 0));
        const first = row(page, "消息 16");
        const [, older] = await waitRequests("GET", "/api/messages/sync", 2, g1001);
        assert.deepEqual(older.query, { channel_id: "g1001", limit: "30", before: new Date(1767700015000).toISOString() });
        await until(async () => (await stored(page)).length === 45, "45 messages stored");
        await more.waitFor({ state: "detached" });
        assert.ok(Math.abs((await first.boundingBox()).y - top) <= 2, "the row that was at the top stays there");
        assert.equal((await service.requests("GET", "/api/messages/sync")).filter(g1001).length, 2);
        const rows = await pane.locator("[data-status]").count();
        assert.ok(rows < 45, `only rows near the view are in the page (${rows})`);
      },
      {
        scene: async () => {
          await clearHistory();
          await service.control("seed-messages", { channel_id: "g1001", count: 45, start_ts: 1767700000000, step_ms: 1000, sender_ids: ["100002"] });
        },
      },
    ));

  it("renders attachments and hostile text inertly, the system notice plainly; a file card downloads under its name", async () => {
    let pdf;
    await inChannel(
      async ({ page }) => {
        let dialogs = 0;
        page.on("dialog", (d) => {
          dialogs++;
          void d.dismiss();
        });
        const cases = [
          {
            text: "看图",
            check: async (r) => {
              assert.equal(await r.getByTestId("message-text").textContent(), "看图");
              assert.equal(await r.getByTestId("image-thumb").count(), 1);
              assert.equal(await r.getByTestId("image-thumb").getAttribute("src"), `${service.base}/uploads/files/a.png`);
              const [download] = await Promise.all([page.waitForEvent("download"), r.getByTestId("file-card").click()]);
              assert.equal(download.suggestedFilename(), "b.pdf");
            },
          },
          { text: "坏链接", check: async (r) => assert.equal(await r.getByTestId("file-card").textContent(), "📄x点击下载") },
          {
            text: "<img src=x onerror=alert(1)>",
            check: async (r) => assert.equal(await r.locator("img").count(), 1, "only the letter-less avatar"),
          },
          { text: "<script>alert(2)</script>", check: async (r) => assert.equal(await r.locator("script").count(), 0) },
        ];
        // The system's notice is one centred line without avatar or menu.
        const notice = page.getByTestId("message-scroll").locator("[data-system=true]");
        assert.equal(await notice.textContent(), "💬 频道已创建");
        await notice.click({ button: "right" });
        assert.equal(await page.getByTestId("context-menu").count(), 0);
        for (const c of cases) await c.check(row(page, c.text));
        const active = await page.evaluate(() =>
          [...document.querySelectorAll("[href],[src]")]
            .map((el) => el.getAttribute("href") ?? el.getAttribute("src"))
            .filter((v) => /^\s*(javascript|data):/i.test(v)),
        );
        assert.deepEqual(active, []);
        assert.equal(dialogs, 0);
      },
      {
        scene: async () => {
          const form = new FormData();
          form.append("file", new Blob(["%PDF-1.4"]), "b.pdf");
          pdf = (await asUser(service, "100001", "POST", "/api/upload/file", form)).files[0].url;
          const post = (content, timestamp) => service.control("message", { channel_id: "g1001", sender_id: "100002", content, timestamp });
          await post(`看图\n[文件: a.PNG](/uploads/files/a.png)\n[文件: b.pdf](${pdf})`, 1767800000000);
          await post("坏链接\n[文件: x](javascript:alert(1))", 1767800001000);
          await post("<img src=x onerror=alert(1)>", 1767800002000);
          await post("<script>alert(2)</script>", 1767800003000);
          await service.control("message", { channel_id: "g1001", sender_id: "000000", content: "频道已创建", timestamp: 1767800004000 });
        },
      },
    );
  });

  it("pins and deletes through the menu; a refused pin leaves the row unpinned", () =>
    inChannel(async ({ page, logs }) => {
      const r = row(page, "大家好");
      await r.click({ button: "right" });
      await service.control("fault", { method: "PUT", path_regex: "/pin$", status: 500 });
      await menuItem(page, "标记消息").click();
      await waitRequests("PUT", "/api/channels/g1001/messages/1767600000000001/pin");
      await until(async () => logs.some((l) => l.startsWith("[MessageList] Pin toggle failed:")), "the refusal handled");
      assert.equal(await r.getAttribute("data-pinned"), "false");

      await r.click({ button: "right" });
      await menuItem(page, "标记消息").click();
      await waitRequests("PUT", "/api/channels/g1001/messages/1767600000000001/pin", 2);
      await r.getByText("📌").waitFor();
      assert.equal(await r.getAttribute("data-pinned"), "true");

      await r.click({ button: "right" });
      await menuItem(page, "删除消息").click();
      await waitRequests("DELETE", "/api/channels/g1001/messages/1767600000000001");
      await r.waitFor({ state: "detached" });
    }));
});

describe("composer against the stand-in", () => {
  it("sends a picked mention with offsets of the trimmed text; Enter inside an IME composition sends nothing", () =>
    inChannel(async ({ page }) => {
      await editor(page).click();
      // The writer is not offered: alice sees bob and the bots, not herself.
      await page.keyboard.type("@");
      const popup = page.getByTestId("mention-popup");
      await popup.getByText("bob", { exact: true }).waitFor();
      assert.equal(await popup.getByText("alice", { exact: true }).count(), 0);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("  @小");
      await page.getByTestId("mention-popup").getByText("小助手").waitFor();
      await page.keyboard.press("Enter");
      await page.keyboard.type("在吗");
      await page.keyboard.press("Enter");
      const [sent] = await waitRequests("POST", "/api/channels/g1001/messages");
      assert.equal(sent.body.content, "@小助手 在吗");
      assert.deepEqual(sent.body.mentioned_ids, ["210000001"]);
      assert.deepEqual(sent.body.mentions, [{ user_id: "210000001", name: "小助手", offset: 0, length: 4 }]);

      await editor(page).click();
      await page.keyboard.type("输入中");
      // Both ways a browser marks a key of a running composition.
      await editor(page).evaluate((el) => {
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true }));
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true, cancelable: true }));
      });
      await page.keyboard.press("Enter");
      const posts = await waitRequests("POST", "/api/channels/g1001/messages", 2);
      assert.deepEqual(
        posts.map((p) => p.body.content),
        ["@小助手 在吗", "输入中"],
      );
    }));

  it("takes files within the count and size limits, uploads through the fallback, and reads shell drops once", () => {
    const reads = [];
    return inChannel(
      async ({ page, dropPaths }) => {
        const input = page.getByTestId("file-input");
        const tiles = page.getByTestId("pending-file");
        // Made in the page: ten megabytes through the browser protocol are slow on a busy machine.
        await input.evaluate((el) => {
          const files = new DataTransfer();
          files.items.add(new File([new Uint8Array(10_485_761)], "big.bin"));
          el.files = files.files;
          el.dispatchEvent(new Event("change", { bubbles: true }));
        });
        await page.getByText("已跳过超过 10MB 的文件：big.bin", { exact: true }).waitFor();
        assert.equal(await tiles.count(), 0);

        const seven = Array.from({ length: 7 }, (_, i) => ({ name: `f${i}.txt`, mimeType: "text/plain", buffer: Buffer.from(`${i}`) }));
        await input.setInputFiles(seven);
        await until(async () => (await tiles.count()) === 6, "six tiles");
        await page
          .getByText("一次最多选择 6 个文件")
          .waitFor({ state: "detached" })
          .catch(() => {});
        while ((await tiles.count()) > 0) await tiles.first().getByTitle("移除").click();

        await service.control("config", { presign: "error" });
        await input.setInputFiles([{ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("hello") }]);
        await editor(page).click();
        await page.keyboard.type("附件");
        await page.keyboard.press("Enter");
        const [post] = await waitRequests("POST", "/api/channels/g1001/messages");
        assert.equal((await service.requests("POST", "/api/upload/file")).length, 1);
        assert.match(post.body.content, /^附件\n\[文件: a\.txt\]\(\/uploads\/files\/[^)]*a\.txt\)$/);
        await tiles.first().waitFor({ state: "detached" });

        // The editor menu's paste takes the clipboard's picture as a PNG file.
        await editor(page).click({ button: "right" });
        await menuItem(page, "粘贴").click();
        await tiles.first().waitFor();
        assert.match(await tiles.first().getAttribute("title"), /^粘贴图片-\d+\.png \(\d+ B\)$/);
        await tiles.first().getByTitle("移除").click();
        await tiles.first().waitFor({ state: "detached" });

        await dropPaths(["/home/u/one.png", "/home/u/two.pdf"], 2);
        await until(async () => (await tiles.count()) === 2, "two dropped tiles");
        assert.deepEqual(reads, ["/home/u/one.png", "/home/u/two.pdf"]);
        await page.waitForTimeout(100);
        assert.equal(await tiles.count(), 2);
      },
      { native: { commands: { read_file_base64: ({ path }) => (reads.push(path), Buffer.from(path).toString("base64")) } } },
    );
  });

  it("a refused message fails with the refusal toast; a draft comes back when its channel reopens", () =>
    inChannel(async ({ page }) => {
      await service.control("config", { banned_words: ["违规词"] });
      await editor(page).click();
      await page.keyboard.type("这是违规词");
      await page.keyboard.press("Enter");
      await row(page, "这是违规词").getByText("❌ 发送失败").waitFor();
      await page.getByText("消息包含违规内容，请修改后重试", { exact: true }).waitFor();

      await editor(page).click();
      await page.keyboard.type("草稿");
      await page.getByTestId("channel-row-g1002").click();
      await until(async () => (await editor(page).textContent()) === "", "the other channel's empty draft");
      await page.getByTestId("channel-row-g1001").click();
      await until(async () => (await editor(page).textContent()) === "草稿", "the draft back");
      assert.equal(await editor(page).evaluate((el) => el.children.length), 0, "a text node, no markup");
    }));
});

describe("member sidebar against the stand-in", () => {
  it("shows the owner on top, groups by sort order with the ungrouped last, and inserts a mention on click", () =>
    inChannel(
      async ({ page }) => {
        const list = page.getByTestId("member-list");
        await list.getByTestId("member-100999").waitFor();
        const order = await list.evaluate((el) =>
          [...el.querySelectorAll("[data-testid=member-group-heading],[data-testid^=member-1],[data-testid^=member-2]")].map((n) =>
            n.dataset.testid === "member-group-heading" ? `# ${n.textContent}` : n.dataset.testid.slice(7),
          ),
        );
        // The bots' own order follows their online states, which this test does not fix.
        const bots = order.slice(4, 6).sort();
        assert.deepEqual(
          [...order.slice(0, 4), ...bots, ...order.slice(6)],
          ["100001", "# 元老", "100002", "# 机器人", "210000001", "210000002", "# 活跃成员", "100004", "# — 未分组 —", "100003", "100999"],
        );
        assert.equal(await list.getByTestId("member-100001").getByTestId("level-mark").textContent(), "👑");
        assert.match(await list.getByTestId("member-100999").textContent(), /100999账号不存在/);

        await list.getByTestId("member-100002").click();
        const mention = editor(page).locator(".mention");
        await mention.waitFor();
        assert.deepEqual(await mention.evaluate((el) => [el.dataset.userId, el.textContent, el.nextSibling?.textContent]), ["100002", "@bob", " "]);
      },
      { scene: () => asUser(service, "100001", "POST", "/api/channels/g1001/members", { user_ids: ["100999"] }) },
    ));

  it("gives a person without a picture one initial colour in the messages, the member column and the bottom bar", async () => {
    await service.control("reset", { fixture: "screens" });
    // carol and dave have no avatar; their messages take turns, so each row draws its sender's avatar.
    await service.control("seed-messages", { channel_id: "g1001", count: 4, sender_ids: ["100003", "100004"] });
    await withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
      const { page } = app;
      await app.open("/");
      await page.getByPlaceholder("请输入ID号、邮箱或手机号").fill("100003");
      await page.getByPlaceholder("请输入密码").fill("carol-pass-1");
      await page.getByRole("button", { name: "登录", exact: true }).click();
      await row(page, "消息 4").waitFor();
      await page.getByTestId("member-100004").waitFor();
      // The colour drawn behind the element that holds exactly the letter (its own or the nearest painted one).
      const behind = (locator, letter) =>
        locator.evaluate((root, l) => {
          const leaf = [...root.querySelectorAll("*")].find((e) => e.children.length === 0 && e.textContent === l);
          for (let e = leaf; e; e = e.parentElement) {
            const c = getComputedStyle(e).backgroundColor;
            if (c !== "rgba(0, 0, 0, 0)" && c !== "transparent") return c;
          }
          return null;
        }, letter);
      const carol = "rgb(235, 69, 158)";
      const dave = "rgb(237, 66, 69)";
      assert.deepEqual(
        {
          messageCarol: await behind(row(page, "消息 3"), "C"),
          messageDave: await behind(row(page, "消息 4"), "D"),
          memberCarol: await behind(page.getByTestId("member-100003"), "C"),
          memberDave: await behind(page.getByTestId("member-100004"), "D"),
          bottomBar: await behind(page.getByTestId("sidebar-user"), "C"),
        },
        { messageCarol: carol, messageDave: dave, memberCarol: carol, memberDave: dave, bottomBar: carol },
      );
    });
  });
});
