// The enterprise messaging page against the stand-in service and the mock bridge: WeCom accounts with
// their states, official accounts, and the browser bridge's preparation.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { until } from "./harness/wait.mjs";
import { signIn, startCommunity } from "./harness/community.mjs";

let service;
before(async () => {
  service = await startCommunity();
});
after(() => service?.stop());

const SECRET = "wecom-secret-7f3a9c";

/** Native WeCom commands over one list, with states the test sets. */
function wecomNative(state) {
  return {
    get_wecom_accounts: () => structuredClone(state.accounts),
    save_wecom_accounts: ({ accounts }) => {
      const lower = new Set();
      for (const a of accounts) {
        if (lower.has(a.accountId.toLowerCase())) throw `账号 ID 重复: ${a.accountId}`;
        lower.add(a.accountId.toLowerCase());
      }
      state.accounts = structuredClone(accounts);
      return "ok";
    },
    get_wecom_status: () => ({
      payload: {
        channelAccounts: { wecom: state.accounts.map((a) => ({ accountId: a.accountId, running: true, connected: true, lifecycle: "running" })) },
      },
    }),
  };
}

/** A gateway link that is up: the card asks for the statuses after a save only then. */
const LINK_UP = { connect_gateway: () => "already connected", get_connection_state: () => "Authenticated" };

async function onHubPage(body, { commands = {}, clock = false } = {}) {
  await service.control("reset", {});
  const state = { accounts: [] };
  return withApp(
    {
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) },
      native: { commands: { ...wecomNative(state), ...commands } },
    },
    async (app) => {
      if (clock) await app.page.clock.install();
      await app.open("/");
      const { page } = app;
      await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = async (t) => void window.__copied.push(t);
      });
      await signIn(page, "100001");
      await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, "vuvuzivaza"));
      await page.getByTestId("vuvuzivaza").waitFor();
      await body(app, state);
      assert.ok(!app.logs.some((l) => l.includes(SECRET)), app.logs.join("\n"));
    },
  );
}

const calls = (mock, name) => mock.calls.filter((c) => c.name === name).map((c) => c.args);
const copied = (page) => page.evaluate(() => window.__copied);

async function fillWecom(card, { id, name = "销售客服", botId = "bot-abc", secret = SECRET, bot = "小助手" }) {
  await card.getByPlaceholder("例如：sales、support-1").fill(id);
  await card.getByPlaceholder("例如：销售客服").fill(name);
  await card.getByPlaceholder("企业微信 Bot ID").fill(botId);
  await card.getByPlaceholder("企业微信 Secret").fill(secret);
  if (bot) await card.getByLabel("绑定乌玛罗机器人").selectOption({ label: bot });
}

describe("WeCom accounts", () => {
  it("saves an account bound to a local bot's agent, shows it connected 1.5 s later with its secret masked", () =>
    onHubPage(
      async ({ page, mock }, state) => {
        const card = page.getByTestId("wecom-card");
        await card.getByText("还没有添加企业微信，点击上方「添加」开始接入").waitFor();
        await card.getByRole("button", { name: "添加企业微信" }).click();

        // Refused before anything is sent.
        await fillWecom(card, { id: "_x" });
        await card.getByRole("button", { name: "保存并连接" }).click();
        await page.getByText("账号 ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64").waitFor();
        // Another machine's bot is not offered.
        assert.equal(await card.getByRole("option", { name: "远端" }).count(), 0);
        assert.deepEqual(calls(mock, "save_wecom_accounts"), []);

        await card.getByPlaceholder("例如：sales、support-1").fill(" sales ");
        await page.clock.pauseAt(Date.now() + 60_000);
        const statusCalls = calls(mock, "get_wecom_status").length;
        await card.getByRole("button", { name: "保存并连接" }).click();
        await page.getByText("已保存，正在连接企业微信…").waitFor();
        assert.deepEqual(calls(mock, "save_wecom_accounts"), [
          {
            accounts: [
              { accountId: "sales", name: "销售客服", botId: "bot-abc", secret: SECRET, boundBotId: "210000001", boundAgentId: "openclaw/helper" },
            ],
          },
        ]);
        const row = card.getByTestId("wecom-row");
        await row.getByText("未连接").waitFor();
        await page.clock.runFor(1_400);
        assert.equal(calls(mock, "get_wecom_status").length, statusCalls);
        await page.clock.runFor(100);
        await row.getByText("已连接").waitFor();

        // The secret shows masked; revealed on demand, copied whole.
        await row.getByText("****3a9c", { exact: true }).waitFor();
        assert.ok(!(await page.content()).includes(SECRET));
        await row.getByRole("button", { name: "显示Secret" }).click();
        await row.getByText(SECRET).waitFor();
        await row.getByRole("button", { name: "隐藏Secret" }).click();
        assert.ok(!(await page.content()).includes(SECRET));
        await row.getByRole("button", { name: "复制Secret" }).click();
        assert.deepEqual(await until("the copy", async () => ((await copied(page)).length ? copied(page) : null)), [SECRET]);
        assert.equal(state.accounts.length, 1);
      },
      { clock: true, commands: LINK_UP },
    ));

  it("replaces a same-id account, shows a native refusal, and deletes", () =>
    onHubPage(async ({ page, mock }, state) => {
      const card = page.getByTestId("wecom-card");
      for (const [id, name] of [
        ["sales", "一号"],
        ["support", "二号"],
        ["sales", "三号"],
      ]) {
        await card.getByRole("button", { name: "添加企业微信" }).click();
        await fillWecom(card, { id, name });
        await card.getByRole("button", { name: "保存并连接" }).click();
        await card.getByRole("button", { name: "添加企业微信" }).waitFor();
      }
      assert.deepEqual(
        state.accounts.map((a) => [a.accountId, a.name]),
        [
          ["support", "二号"],
          ["sales", "三号"],
        ],
      );
      await card.getByRole("button", { name: "添加企业微信" }).click();
      await fillWecom(card, { id: "Sales" });
      await card.getByRole("button", { name: "保存并连接" }).click();
      // The refusal is toasted and stays in the form.
      await page.getByRole("status").filter({ hasText: "保存失败：账号 ID 重复: Sales" }).waitFor();
      await card.getByText("保存失败：账号 ID 重复: Sales").waitFor();
      await card.getByRole("button", { name: "取消" }).click();

      await card.getByTestId("wecom-row").filter({ hasText: "二号" }).getByRole("button", { name: "删除" }).click();
      await page.getByText("已删除").waitFor();
      assert.deepEqual(
        calls(mock, "save_wecom_accounts")
          .at(-1)
          .accounts.map((a) => a.accountId),
        ["sales"],
      );
      await until("one row left", async () => (await card.getByTestId("wecom-row").count()) === 1);
    }));
});

describe("official accounts", () => {
  it("creates one with generated values shown once, lists it and deletes it", () =>
    onHubPage(async ({ page }) => {
      const card = page.getByTestId("mp-card");
      await card.getByRole("button", { name: "添加企业公众号" }).click();
      await card.getByRole("button", { name: "保存" }).click();
      await page.getByText("请填写公众号名字").waitFor();
      await card.getByPlaceholder("例如：乌玛罗AI").fill("乌玛罗AI");
      await card.getByPlaceholder("wx...").fill("wx123");
      await card.getByPlaceholder("AppSecret").fill("app-secret-1");
      await card.getByLabel("绑定乌玛罗机器人").selectOption({ label: "分析师" });
      await card.getByRole("button", { name: "保存" }).click();
      const result = card.getByTestId("mp-result");
      await result.getByText("配置完成，请到公众号后台提交服务器配置").waitFor();
      const [post] = await service.requests("POST", "/api/mp/accounts");
      assert.deepEqual(post.body, {
        uid: "100001",
        name: "乌玛罗AI",
        appid: "wx123",
        app_secret: "app-secret-1",
        token: "",
        encoding_aes_key: "",
        bot_id: "210000002",
      });
      // The service generated both; the result view shows them and copies each.
      const text = await result.innerText();
      const aes = /[A-Za-z0-9]{43}/.exec(text)?.[0];
      assert.ok(aes, text);
      await result.getByRole("button", { name: "复制" }).nth(2).click();
      assert.deepEqual(await until("the copy", async () => ((await copied(page)).length ? copied(page) : null)), [aes]);
      await result.getByRole("button", { name: "完成" }).click();
      await result.waitFor({ state: "detached" });

      const row = card.getByTestId("mp-row");
      await row.getByText("已启用").waitFor();
      await row.getByText("分析师").waitFor();
      await row.getByRole("button", { name: "删除" }).click();
      await card.getByText("还没有配置企业公众号，点击上方「添加企业公众号」开始接入").waitFor();
    }));
});

describe("browser bridge", () => {
  it("prepares the package on opening and falls back to copying the folder when the opener refuses", () =>
    onHubPage(async ({ page, mock }) => {
      const panel = page.getByTestId("browser-bridge");
      await panel.getByTestId("extension-dir").getByText("/home/test/.ulmaro/skills/ulmaro-chrome/extension").waitFor();
      await until("the registration", () => calls(mock, "register_corvel_chrome_mcp").length === 1);
      assert.deepEqual(calls(mock, "install_corvel_chrome"), [{ force: false }]);
      assert.deepEqual(calls(mock, "register_corvel_chrome_mcp"), [{ probe: false }]);

      await panel.getByRole("button", { name: "安装乌玛罗浏览器控件" }).click();
      await page.getByText("已复制扩展路径 —— 请手动打开 chrome://extensions 粘贴").waitFor();
      assert.deepEqual(calls(mock, "opener.openUrl"), [{ url: "chrome://extensions" }]);
      assert.deepEqual(await copied(page), ["/home/test/.ulmaro/skills/ulmaro-chrome/extension"]);
    }));

  it("shows a failed install and prepares again on demand", () => {
    let fail = true;
    return onHubPage(
      async ({ page, mock }) => {
        const panel = page.getByTestId("browser-bridge");
        await panel.getByText("准备过程中出了点问题：复制扩展失败: 磁盘已满").waitFor();
        fail = false;
        await panel.getByRole("button", { name: "准备乌玛罗浏览器控件" }).click();
        await page.getByText("已重新准备好浏览器控件").waitFor();
        await panel.getByTestId("extension-dir").waitFor();
        assert.equal(await panel.getByText("准备过程中出了点问题").count(), 0);
        assert.deepEqual(calls(mock, "install_corvel_chrome"), [{ force: false }, { force: true }]);
      },
      {
        commands: {
          install_corvel_chrome: () => {
            if (fail) throw "复制扩展失败: 磁盘已满";
            return { dir: "/d", extensionDir: "/d/extension", ok: true, updated: true, version: "1.0.0" };
          },
        },
      },
    );
  });
});
