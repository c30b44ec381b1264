// "我的机器人" against the stand-in service and the mock bridge: creating a bot with its agent, the
// per-device actions, model switch, token reset and masking, and deleting the last bot.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { until } from "./harness/wait.mjs";
import { inSight } from "./harness/boxes.mjs";
import { signIn, startCommunity } from "./harness/community.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BASIC = JSON.parse(readFileSync(join(here, "..", "..", "tests", "standins", "community-service", "fixtures", "basic.json"), "utf8"));

/** The basic fixture with its knowledge filed under the template's category, so a template brings skills. */
function fixtureWithKnowledge() {
  const f = structuredClone(BASIC);
  f.knowledge = [
    {
      name: "基设",
      category: "secretary-kb",
      authorized: true,
      docs: [
        { code: "m01", content: "第一章：安装。" },
        { code: "empty", content: "" },
        { code: "../escape", content: "不该写出工作区" },
        { code: "m02", content: "第二章：使用。" },
      ],
    },
  ];
  return f;
}

/** Only alice's first bot, on this machine. */
function fixtureWithOneBot() {
  const f = structuredClone(BASIC);
  f.bots = f.bots.filter((b) => b.bot_id === "210000001");
  return f;
}

/** alice with no bot on this machine yet: only her other machine's. */
function fixtureWithoutThisMachine() {
  const f = structuredClone(BASIC);
  f.devices = f.devices.filter((d) => d.device_id !== "${MACHINE}");
  f.bots = f.bots.filter((b) => b.device_id !== "${MACHINE}");
  return f;
}

let service;
before(async () => {
  service = await startCommunity();
});
after(() => service?.stop());

const MODELS = [
  { provider: "standin", model: "m-chat", name: "Stand-in Chat", apiKeyMasked: "sk-****abcd", isDefault: true },
  { provider: "p", model: "org/model", name: "Org Model", apiKeyMasked: "sk-****efgh", isDefault: false },
];

/** Signs alice in against a freshly reset stand-in, opens "我的机器人" and runs the body. */
async function onBotPage(body, { fixture = "basic", commands = {}, viewport } = {}) {
  await service.control("reset", { fixture });
  return withApp(
    {
      viewport,
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) },
      native: {
        commands: {
          list_ai_providers: () => MODELS,
          get_agent_model: () => ({ model: "p/org/model" }),
          set_agent_model: () => "ok",
          ...commands,
        },
      },
    },
    async (app) => {
      await app.open("/");
      const { page } = app;
      await signIn(page, "100001");
      await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, "bots"));
      await page.getByTestId("bot-manager").waitFor();
      await body(app);
      for (const token of ["bt-1", "bt-2", "bt-3"]) {
        assert.ok(!app.logs.some((l) => l.includes(token)), `a token in the console:\n${app.logs.join("\n")}`);
      }
    },
  );
}

const calls = (mock, name) => mock.calls.filter((c) => c.name === name).map((c) => c.args);
const card = (page, name) => page.getByTestId("bot-card").filter({ hasText: name });

describe("bot creation", () => {
  it("creates from a template: bot, agent, skills with content, then the binding", async () => {
    // What the service has seen when each native call arrives proves the order across both sides.
    const seen = [];
    const serviceState = async () => ({
      created: (await service.requests("POST", "/api/user/bots")).length,
      bound: (await service.requests("POST", "/api/openclaw-agents/bind")).length,
    });
    const record = (name, answer) => async (args) => {
      seen.push({ name, args, ...(await serviceState()) });
      return answer(args);
    };
    await onBotPage(
      async ({ page, mock }) => {
        await page.getByRole("button", { name: "模板创建机器人" }).click();
        const dialog = page.getByRole("dialog", { name: "点击头像选择模板" });
        await dialog.getByTestId("template-grid").getByRole("button", { name: "小秘书" }).click();
        assert.equal(await dialog.getByPlaceholder("请输入机器人名称").inputValue(), "小秘书");
        assert.equal(await dialog.getByLabel("Agent ID").inputValue(), "xiaomishu");
        await dialog.getByLabel("Agent ID").fill("secretary");
        await dialog.getByRole("button", { name: "创建并绑定" }).click();
        await dialog.waitFor({ state: "detached" });

        await until("the binding", async () => (await service.requests("POST", "/api/openclaw-agents/bind")).length === 1);
        const [created] = await service.requests("POST", "/api/user/bots");
        assert.deepEqual(created.body, {
          user_id: "100001",
          name: "小秘书",
          avatar_url: "/avatars/templates/t1001.png",
          soul: "你是一位细心的秘书。",
          machine_hash: "test-machine-0001",
          device_name: "test-host",
          knowledge_category: "secretary-kb",
        });
        assert.deepEqual(
          seen.map((s) => [s.name, s.created, s.bound]),
          [
            ["register_openclaw_agent", 1, 0],
            ["write_openclaw_agent_skill", 1, 0],
            ["write_openclaw_agent_skill", 1, 0],
          ],
        );
        assert.deepEqual(seen[0].args, {
          agentId: "secretary",
          agentName: "小秘书",
          identityContent: "- **Name:** 小秘书\n\n你是一位细心的秘书。",
        });
        // No content, or a code that is no plain file name: no skill.
        assert.deepEqual(
          seen.slice(1).map((s) => s.args),
          [
            { agentId: "secretary", skillName: "m01", content: "第一章：安装。" },
            { agentId: "secretary", skillName: "m02", content: "第二章：使用。" },
          ],
        );
        const [bind] = await service.requests("POST", "/api/openclaw-agents/bind");
        assert.equal(bind.body.agent_id, "openclaw/secretary");
        assert.equal(bind.body.machine_hash, "test-machine-0001");
        // The page lists the new bot and this machine's ids include it.
        await card(page, "小秘书").waitFor();
        await until("bot_ids with the new bot", () => {
          const ids = mock.configFiles.get("bot_ids")?.bot_ids ?? [];
          return ids.length === 3 && ids.includes("210000001");
        });
      },
      {
        fixture: fixtureWithKnowledge(),
        commands: {
          register_openclaw_agent: record("register_openclaw_agent", ({ agentId }) => agentId.trim()),
          write_openclaw_agent_skill: record("write_openclaw_agent_skill", () => "ok"),
        },
      },
    );
  });

  it("at 1120 x 600 the template dialog's buttons are in the window; a template picture elsewhere keeps its address", () => {
    const fixture = structuredClone(BASIC);
    fixture.bot_templates[0].avatar_path = "https://pictures.example/t1001.png?v=2";
    return onBotPage(
      async ({ page }) => {
        await page.getByRole("button", { name: "模板创建机器人" }).click();
        const dialog = page.getByRole("dialog", { name: "点击头像选择模板" });
        await dialog.getByTestId("template-grid").getByRole("button", { name: "小秘书" }).click();
        // With the refusal shown too, the buttons and the refusal lie inside the window and not under the
        // dialog's scrolling edge: each is what its centre hits.
        await dialog.getByLabel("Agent ID").fill("_x");
        await dialog.getByRole("button", { name: "创建并绑定" }).click();
        const refusal = dialog.getByRole("alert");
        await refusal.waitFor();
        for (const [name, element] of [
          ["取消", dialog.getByRole("button", { name: "取消", exact: true })],
          ["创建并绑定", dialog.getByRole("button", { name: "创建并绑定" })],
          ["the refusal", refusal],
        ]) {
          assert.ok(await inSight(element), name);
        }
        await dialog.getByLabel("Agent ID").fill("xiaomishu");
        await dialog.getByRole("button", { name: "创建并绑定" }).click();
        await dialog.waitFor({ state: "detached" });
        const [created] = await service.requests("POST", "/api/user/bots");
        assert.equal(created.body.avatar_url, "https://pictures.example/t1001.png?v=2");
      },
      { fixture },
    );
  });

  it("at 640 x 480 the template dialog shows its heading on one line and each template's picture and name whole", () =>
    onBotPage(
      async ({ page }) => {
        await page.getByRole("button", { name: "模板创建机器人" }).click();
        const dialog = page.getByRole("dialog", { name: "点击头像选择模板" });
        const grid = dialog.getByTestId("template-grid");
        await grid.getByRole("button", { name: "小秘书" }).waitFor();
        const shown = await dialog.evaluate((el) => {
          const heading = [...el.querySelectorAll("h3")].find((h) => h.textContent === "选择模板");
          const template = el.querySelector("[data-testid=template-grid] button");
          const [picture, name] = template.querySelectorAll("span");
          return {
            headingOnOneLine: heading.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(heading).lineHeight),
            pictureRound: Math.round(picture.getBoundingClientRect().width) === Math.round(picture.getBoundingClientRect().height),
            nameWhole: name.scrollWidth <= name.clientWidth && name.clientWidth > 0,
          };
        });
        assert.deepEqual(shown, { headingOnOneLine: true, pictureRound: true, nameWhole: true });
      },
      { viewport: { width: 640, height: 480 } },
    ));

  it("refuses an agent id outside the rule before anything is sent, and keeps typed capitals", () =>
    onBotPage(async ({ page, mock }) => {
      await page.getByRole("button", { name: "自主创建机器人" }).click();
      const dialog = page.getByRole("dialog", { name: "自主创建机器人" });
      await dialog.getByPlaceholder("王小明").fill("测试");
      await dialog.getByLabel("Agent ID").fill("my bot!");
      assert.equal(await dialog.getByLabel("Agent ID").inputValue(), "mybot");
      for (const bad of ["_x", "a".repeat(65)]) {
        await dialog.getByLabel("Agent ID").fill(bad);
        await dialog.getByRole("button", { name: "创建并绑定" }).click();
        await dialog.getByRole("alert").filter({ hasText: "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64" }).waitFor();
      }
      assert.deepEqual(calls(mock, "register_openclaw_agent"), []);
      assert.equal((await service.requests("POST", "/api/user/bots")).length, 0);

      await dialog.getByLabel("Agent ID").fill("MyBot");
      await dialog.getByRole("button", { name: "创建并绑定" }).click();
      await dialog.waitFor({ state: "detached" });
      await until("the registration", () => calls(mock, "register_openclaw_agent").length === 1);
      assert.deepEqual(calls(mock, "register_openclaw_agent"), [
        { agentId: "MyBot", agentName: "测试", identityContent: "# IDENTITY.md - 测试\n\n- **Name:** 测试\n" },
      ]);
      assert.deepEqual(calls(mock, "write_openclaw_agent_skill"), []);
    }));

  // A bot bound to an agent that was never created would never answer: the native side's text is shown, nothing
  // is bound, and the bot made at the service is taken back (or, when the service keeps it, the text says so). When
  // the registration cannot tell whether the agent was created, the bot is kept: taken back, it would leave the
  // agent without its bot.
  const CLOSED = "创建机器人失败（RPC）：RPC channel closed";
  const UNKNOWN = "无法确认机器人是否已创建（RPC）：RPC channel closed";
  for (const { withdrawal, thrown, shown, dialogName, withdrawn } of [
    { withdrawal: "accepted", thrown: CLOSED, shown: CLOSED, dialogName: "点击头像选择模板", withdrawn: true },
    {
      withdrawal: "refused",
      thrown: CLOSED,
      shown: `${CLOSED}（服务端已留下未绑定的机器人“小秘书”，可在机器人列表中删除）`,
      dialogName: "自主创建机器人",
      withdrawn: true,
    },
    {
      withdrawal: "never asked",
      thrown: UNKNOWN,
      shown: `${UNKNOWN}（机器人“小秘书”已保留，尚未绑定，可在机器人列表中查看或删除）`,
      dialogName: "自主创建机器人",
      withdrawn: false,
    },
  ]) {
    it(`does not bind a bot whose agent the gateway did not surely create (${dialogName}, withdrawal ${withdrawal})`, () =>
      onBotPage(
        async ({ page, mock, logs }) => {
          if (withdrawal === "refused") {
            await service.control("fault", { method: "DELETE", path_regex: "^/api/user/bots/", status: 500, body: { message: "boom" } });
          }
          const botsBefore = (await service.control("state?part=bots")).map((b) => b.bot_id);
          await page.getByRole("button", { name: dialogName === "自主创建机器人" ? "自主创建机器人" : "模板创建机器人" }).click();
          const dialog = page.getByRole("dialog", { name: dialogName });
          if (dialogName === "自主创建机器人") {
            await dialog.getByPlaceholder("王小明").fill("小秘书");
            await dialog.getByLabel("Agent ID").fill("xiaomishu");
          } else {
            await dialog.getByTestId("template-grid").getByRole("button", { name: "小秘书" }).click();
          }
          await dialog.getByRole("button", { name: "创建并绑定" }).click();
          const alert = dialog.getByRole("alert");
          await alert.filter({ hasText: shown }).waitFor();
          assert.equal(await alert.textContent(), shown);
          // Shown where the user looks, not under the form's scrolling edge; the dialog stays for another try.
          await until("the text in sight", () => inSight(alert));
          assert.equal(await dialog.getByRole("button", { name: "创建并绑定" }).isEnabled(), true);

          assert.equal((await service.requests("POST", "/api/openclaw-agents/bind")).length, 0);
          assert.deepEqual(calls(mock, "write_openclaw_agent_skill"), []);
          const [created] = await service.requests("POST", "/api/user/bots");
          assert.ok(created, "the bot was made at the service first");
          const deletes = (await service.requests("DELETE")).filter((r) => r.path.startsWith("/api/user/bots/"));
          assert.equal(deletes.length, withdrawn ? 1 : 0);
          const botsAfter = (await service.control("state?part=bots")).map((b) => b.bot_id);
          assert.equal(botsAfter.length, botsBefore.length + (withdrawal === "accepted" ? 0 : 1));
          assert.ok(
            logs.some((l) => l.includes("[CreateBot] Failed to create OpenClaw agent:")),
            logs.join("\n"),
          );
        },
        {
          fixture: fixtureWithKnowledge(),
          commands: {
            register_openclaw_agent: () => {
              throw thrown;
            },
          },
        },
      ));
  }

  it("shows this machine online from the first moment its card appears, after the first bot on it", () =>
    onBotPage(
      async ({ page }) => {
        await page.getByTestId("device-group").filter({ hasText: "other-host" }).waitFor();
        // Every status this machine's card shows, from before the creation on.
        await page.evaluate(() => {
          window.__seenStatus = [];
          const look = () => {
            for (const g of document.querySelectorAll("[data-testid=device-group]")) {
              if (!g.textContent.includes("本机")) continue;
              const shown = g.querySelector("header").textContent.includes("● 在线") ? "online" : "offline";
              if (window.__seenStatus.at(-1) !== shown) window.__seenStatus.push(shown);
            }
          };
          new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        await page.getByRole("button", { name: "自主创建机器人" }).click();
        const dialog = page.getByRole("dialog", { name: "自主创建机器人" });
        await dialog.getByPlaceholder("王小明").fill("首个");
        await dialog.getByLabel("Agent ID").fill("first");
        await dialog.getByRole("button", { name: "创建并绑定" }).click();
        await dialog.waitFor({ state: "detached" });
        await card(page, "首个").waitFor();
        assert.deepEqual(await page.evaluate(() => window.__seenStatus), ["online"]);
        const [sync] = await service.requests("POST", "/api/bot/sync");
        assert.equal(sync?.body.machine_hash, "test-machine-0001");
      },
      { fixture: fixtureWithoutThisMachine() },
    ));
});

describe("bot management", () => {
  it("device cards stand two to a row where they fit and one a row in a small window, their header on one line", async () => {
    for (const [viewport, columns] of [
      [{ width: 1120, height: 600 }, 2],
      [{ width: 640, height: 480 }, 1],
    ]) {
      await service.control("reset", { fixture: "basic" });
      await withApp({ viewport, localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
        const { page } = app;
        await app.open("/");
        await signIn(page, "100001");
        await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, "bots"));
        const groups = page.getByTestId("device-group");
        await until("two device groups", async () => (await groups.count()) === 2);
        const shown = await groups.first().evaluate((el) => {
          const header = el.querySelector("header");
          const line = parseFloat(getComputedStyle(header).lineHeight);
          const cards = [...el.querySelectorAll("[data-testid=bot-card]")].map((c) => c.getBoundingClientRect());
          return {
            columns: getComputedStyle(el.parentElement).gridTemplateColumns.split(" ").length,
            headerOnOneLine: header.getBoundingClientRect().height < 2 * line,
            cardsApart: cards.every((a, i) =>
              cards.every((b, j) => i === j || a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top),
            ),
            namesWhole: [...el.querySelectorAll("[data-testid=bot-card] span")].every((s) => s.scrollWidth <= s.clientWidth),
          };
        });
        assert.deepEqual(shown, { columns, headerOnOneLine: true, cardsApart: true, namesWhole: true }, `${viewport.width} x ${viewport.height}`);
      });
    }
  });

  it("offers local actions only for this machine's bots and switches a model", () =>
    onBotPage(async ({ page, mock }) => {
      const groups = page.getByTestId("device-group");
      await until("two device groups", async () => (await groups.count()) === 2);
      assert.match(await groups.nth(0).innerText(), /本机 · test-host/);
      assert.match(await groups.nth(1).innerText(), /other-host/);

      await card(page, "远端").click({ button: "right" });
      const menu = page.getByTestId("bot-context-menu");
      for (const entry of ["切换模型", "恢复初始化"]) {
        const item = menu.getByRole("menuitem", { name: entry });
        assert.ok(await item.isDisabled(), entry);
        assert.match(await item.innerText(), /其他设备/);
      }
      await menu.getByRole("menuitem", { name: "删除机器人" }).click();
      await page.getByTestId("delete-choice").waitFor();
      assert.equal(await page.getByText("删除乌玛罗机器人及绑定的 Agent").count(), 0);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });

      // Another machine's token is not this machine's to reset.
      await card(page, "远端").click();
      await page.getByTestId("bot-detail").waitFor();
      assert.equal(await page.getByRole("button", { name: "重置Token" }).count(), 0);
      await page.getByTestId("bot-detail").getByRole("button", { name: "关闭" }).first().click();

      await card(page, "小助手").click({ button: "right" });
      await menu.getByRole("menuitem", { name: "切换模型" }).click();
      const dialog = page.getByRole("dialog", { name: "切换模型" });
      // A model id with "/" splits at the first one.
      await dialog.getByTestId("current-model").getByText("Org Model").waitFor();
      await dialog.getByRole("button", { name: "确定" }).click();
      await page.getByText("请选择要切换的模型").waitFor();
      await dialog.getByRole("button", { name: "选择模型" }).click();
      await dialog.getByRole("option", { name: /Stand-in Chat/ }).click();
      await dialog.getByRole("button", { name: "确定" }).click();
      await page.getByText("模型已切换").waitFor();
      assert.deepEqual(calls(mock, "set_agent_model"), [{ agentId: "helper", provider: "standin", modelId: "m-chat" }]);
      assert.deepEqual(calls(mock, "get_agent_model"), [{ agentId: "helper" }]);
    }));

  it("renames a bot in the panel's heading: Enter keeps the name, the service and the page's card follow", () =>
    onBotPage(async ({ page }) => {
      await card(page, "小助手").click();
      const panel = page.getByTestId("bot-detail");
      await panel.getByRole("button", { name: "编辑名称" }).click();
      const field = panel.getByLabel("机器人名称");
      await field.fill("大助手");
      await field.press("Enter");
      await field.waitFor({ state: "detached" });
      await panel.getByRole("heading", { name: "大助手" }).waitFor();
      const put = await until("the rename", async () => (await service.requests("PUT", "/api/user/bots/210000001")).at(-1));
      assert.deepEqual(put.body, { name: "大助手" });
      await card(page, "大助手").waitFor();
      // The name is saved: nothing is left to save.
      assert.equal(await panel.getByRole("button", { name: "保存更改" }).count(), 0);
    }));

  it("shows the token masked, reveals and copies it, and rewrites the identity file after a reset", () =>
    onBotPage(async ({ page, mock, logs }) => {
      await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = async (t) => void window.__copied.push(t);
      });
      await card(page, "小助手").click();
      const panel = page.getByTestId("bot-detail");
      const token = panel.getByTestId("secret-text");
      await token.getByText("****", { exact: true }).waitFor();
      assert.ok(!(await page.content()).includes("bt-1"));
      await token.getByRole("button", { name: "显示Token" }).click();
      await token.getByText("bt-1", { exact: true }).waitFor();
      await token.getByRole("button", { name: "隐藏Token" }).click();
      await token.getByText("****", { exact: true }).waitFor();
      assert.ok(!(await page.content()).includes("bt-1"));
      await token.getByRole("button", { name: "复制Token" }).click();
      assert.deepEqual(await until("the copy", () => page.evaluate(() => (window.__copied.length ? window.__copied : null))), ["bt-1"]);

      const restrictedBefore = calls(mock, "restrict_config_file").length;
      await panel.getByRole("button", { name: "重置Token" }).click();
      await page.getByText("确定要重置吗？").waitFor();
      await page.getByRole("button", { name: "确定重置" }).click();
      await until("the reset", async () => (await service.requests("PUT", "/api/user/bots/210000001/token")).length === 1);
      const identity = await until("bot-identity with the new token", () => {
        const writes = mock.calls.filter((c) => c.name === "write_corvel_config" && c.args.key === "bot-identity");
        const last = writes.at(-1)?.args.value;
        return last?.helper && last.helper.token !== "bt-1" ? last : null;
      });
      assert.equal(identity.helper.bot_id, "210000001");
      await until("the file restricted again", () => calls(mock, "restrict_config_file").length > restrictedBefore);
      assert.deepEqual(calls(mock, "restrict_config_file").at(-1), { key: "bot-identity" });
      // The new token is masked too.
      assert.ok(!(await page.content()).includes(identity.helper.token));
      assert.ok(!logs.some((l) => l.includes(identity.helper.token)));
    }));

  it("deleting the last bot from the panel deletes its agent and leaves no stale local ids, once the gateway is linked", () => {
    let link = "Disconnected";
    return onBotPage(
      async ({ page, mock }) => {
        await until("bot_ids at sign-in", () => (mock.configFiles.get("bot_ids")?.bot_ids ?? []).includes("210000001"));
        await card(page, "小助手").click();
        await page.getByTestId("bot-detail").getByRole("button", { name: "删除机器人" }).click();
        const choice = page.getByTestId("delete-choice");
        await choice.getByText("同时删除 OpenClaw Agent: helper").click();
        const sinceDelete = (await service.requests()).at(-1).seq;
        // The agent can only go through the gateway: without its link nothing goes, the bot at the service neither.
        await choice.getByRole("button", { name: "确定删除" }).click();
        await choice.getByTestId("delete-notice").waitFor();
        assert.match(await choice.getByTestId("delete-notice").innerText(), /Gateway 未连接，现在无法删除 Agent「helper」/);
        assert.deepEqual(await service.requests("DELETE", "/api/user/bots/210000001"), []);
        assert.deepEqual(calls(mock, "delete_openclaw_agent"), []);
        link = "Authenticated";
        await choice.getByRole("button", { name: "确定删除" }).click();
        await page.getByText("还没有机器人").waitFor();
        await until("the deletion", async () => (await service.requests("DELETE", "/api/user/bots/210000001")).length === 1);
        assert.deepEqual(calls(mock, "delete_openclaw_agent"), [{ agentId: "helper" }]);
        await until("the refresh of this machine's bots", async () => {
          const gets = (await service.requests("GET", "/api/user/bots")).filter((r) => r.seq > sinceDelete);
          return gets.some((r) => JSON.stringify(r.query ?? r.path).includes("machine_hash"));
        });
        await until("bot_ids without the deleted bot", () => {
          const ids = mock.configFiles.get("bot_ids")?.bot_ids;
          return Array.isArray(ids) && ids.length === 0;
        });
      },
      { fixture: fixtureWithOneBot(), commands: { get_connection_state: () => link } },
    );
  });
});
