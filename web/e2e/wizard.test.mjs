import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { inSight, settled } from "./harness/boxes.mjs";
import { until } from "./harness/wait.mjs";

const SECRET = "sk-test-secret";

// A catalogue service whose answer each test sets.
let catalogue = { providers: [] };
let service;
let serviceBase;
before(async () => {
  service = createServer((req, res) => {
    const body = req.url.startsWith("/api/ai/providers") ? catalogue : {};
    if (catalogue === "fail" && req.url.startsWith("/api/ai/providers")) {
      res.writeHead(500, { "content-type": "application/json", "access-control-allow-origin": "*" }).end("{}");
      return;
    }
    res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" }).end(JSON.stringify(body));
  });
  await new Promise((ok) => service.listen(0, "127.0.0.1", ok));
  serviceBase = `http://127.0.0.1:${service.address().port}`;
});
after(() => new Promise((ok) => service.close(ok)));

/** Opens the pages with no model provider configured; `commands` overrides the mock's answers. */
async function withWizard(body, { commands = {}, answer = { providers: [] }, viewport } = {}) {
  catalogue = answer;
  return withApp(
    {
      viewport,
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: serviceBase }) },
      native: {
        commands: { has_ai_provider: () => false, test_ai_connection: () => "连接成功", configure_ai_provider: () => "ok", ...commands },
      },
    },
    async (app) => {
      await app.open("/");
      await body(app);
      // Whatever happened, the key never reached the console or the page's storage.
      assert.ok(!app.logs.some((l) => l.includes(SECRET)), app.logs.join("\n"));
      const stored = await app.page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.ok(!stored.includes(SECRET), stored);
    },
  );
}

const calls = (mock, name) => mock.calls.filter((c) => c.name === name).map((c) => c.args);
const form = (page) => page.getByTestId("wizard-form");
const unreadableCard = (page) => page.getByTestId("wizard-unreadable");
const choose = async (page, list, option) => {
  await page.getByRole("button", { name: list, exact: true }).click();
  await page.getByRole("listbox", { name: list }).getByRole("button", { name: option, exact: true }).click();
};
const testButton = (page) => page.getByRole("button", { name: /测试连接|测试中|测试通过/ });
const saveButton = (page) => page.getByRole("button", { name: /完成配置|保存中/ });

describe("first-start model wizard", () => {
  it("shows the form only while the gateway lacks a token or a provider, and never over a file it cannot read", async () => {
    const cases = [
      // [token answer, provider answer, the wizard's screen ("form", "unreadable" or none), provider asked]
      ["(未检测到)", true, "form", false],
      ["", true, "form", false],
      [new Error("no config"), true, "unreadable", false],
      ["tok", false, "form", true],
      ["tok", new Error("broken"), "unreadable", true],
      ["tok", true, null, true],
    ];
    for (const [token, provider, screen, asked] of cases) {
      const answer = (v) => () => {
        if (v instanceof Error) throw v.message;
        return v;
      };
      await withWizard(
        async ({ page, mock }) => {
          if (screen === "form") await form(page).waitFor();
          else if (screen === "unreadable") await unreadableCard(page).waitFor();
          else await page.getByText("欢迎回来").waitFor();
          assert.equal(await page.getByTestId("ai-setup-wizard").count(), screen ? 1 : 0, `token ${token}`);
          assert.equal(await form(page).count(), screen === "form" ? 1 : 0, `token ${token}`);
          assert.equal(mock.namesCalled().includes("has_ai_provider"), asked, `token ${token}`);
        },
        { commands: { get_openclaw_token: answer(token), has_ai_provider: answer(provider) } },
      );
    }
  });

  it("tests the key of a preset, then saves the chosen model and goes on to sign-in", () =>
    withWizard(async ({ page, mock }) => {
      await form(page).waitFor();
      await page.getByText("正在初始化乌玛罗").waitFor({ state: "detached" });
      // The first choice, with the key field focused.
      assert.equal(await page.getByRole("button", { name: "模型提供商", exact: true }).innerText(), "MiniMax");
      assert.equal(await page.getByRole("button", { name: "模型", exact: true }).innerText(), "MiniMax M3");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "API Key");
      assert.ok(await testButton(page).isDisabled());
      assert.ok(await saveButton(page).isDisabled());

      // Enter in the key field tests the trimmed key.
      await page.getByLabel("API Key").fill(`  ${SECRET}  `);
      await page.getByLabel("API Key").press("Enter");
      await page.getByText("连接测试通过！API Key 有效。").waitFor();
      assert.deepEqual(calls(mock, "test_ai_connection").at(-1), {
        provider: "minimax",
        apiKey: SECRET,
        baseUrl: "https://api.minimaxi.com/v1",
        authHeader: false,
      });
      assert.ok(await saveButton(page).isEnabled());

      // Another provider drops the test result; a model change keeps it; a key edit drops it again.
      await choose(page, "模型提供商", "DeepSeek");
      assert.equal(await page.getByRole("button", { name: "模型", exact: true }).innerText(), "DeepSeek V4 Pro");
      assert.ok(await saveButton(page).isDisabled());
      await testButton(page).click();
      await page.getByRole("button", { name: "测试通过" }).waitFor();
      await choose(page, "模型", "DeepSeek V4.1 Flash");
      assert.ok(await saveButton(page).isEnabled());
      await page.getByLabel("API Key").fill(`${SECRET}x`);
      assert.ok(await saveButton(page).isDisabled());
      await page.getByLabel("API Key").fill(` ${SECRET}`);
      await testButton(page).click();
      await page.getByRole("button", { name: "测试通过" }).waitFor();

      assert.equal(calls(mock, "configure_ai_provider").length, 0);
      await saveButton(page).click();
      await page.getByRole("button", { name: "保存中..." }).waitFor();
      assert.deepEqual(calls(mock, "configure_ai_provider"), [
        {
          provider: "deepseek",
          apiKey: SECRET,
          baseUrl: "https://api.deepseek.com/v1",
          apiType: "openai-completions",
          authHeader: false,
          models: [
            {
              id: "deepseek-flash",
              name: "DeepSeek V4.1 Flash",
              kind: "chat",
              reasoning: true,
              input: ["text", "image"],
              contextWindow: 1000000,
              maxTokens: 393216,
            },
          ],
          defaultModel: "deepseek-flash",
        },
      ]);
      const saved = Date.now();
      await page.getByText("欢迎回来").waitFor();
      assert.ok(Date.now() - saved >= 1200, "the sign-in form waits for the saved note");
      assert.equal(await page.getByTestId("ai-setup-wizard").count(), 0);
    }));

  it("the custom entry needs its address and its model id, and writes that model as the default", () =>
    withWizard(async ({ page, mock }) => {
      await form(page).waitFor();
      await choose(page, "模型提供商", "自定义 (OpenAI 兼容)");
      assert.equal(await page.getByRole("button", { name: "模型", exact: true }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "获取 Key" }).count(), 0);
      await page.getByPlaceholder("sk-...").fill(SECRET);
      await testButton(page).click();
      await page.getByRole("alert").filter({ hasText: "自定义模式需要填写 API Base URL" }).waitFor();
      assert.equal(calls(mock, "test_ai_connection").length, 0);
      await page.getByLabel("API Base URL").fill(" http://127.0.0.1:9/v1 ");
      await testButton(page).click();
      await page.getByRole("button", { name: "测试通过" }).waitFor();
      await saveButton(page).click();
      await page.getByRole("alert").filter({ hasText: "自定义模式需要填写模型 ID" }).waitFor();
      assert.equal(calls(mock, "configure_ai_provider").length, 0);
      await page.getByLabel("模型 ID").fill(" local-chat-1 ");
      await saveButton(page).click();
      await page.getByText("欢迎回来").waitFor();
      assert.deepEqual(calls(mock, "configure_ai_provider"), [
        {
          provider: "custom",
          apiKey: SECRET,
          baseUrl: "http://127.0.0.1:9/v1",
          apiType: "openai-completions",
          authHeader: false,
          models: [{ id: "local-chat-1", name: "local-chat-1" }],
          defaultModel: "local-chat-1",
        },
      ]);
    }));

  it("at 1120 x 600 a result box leaves the card where it was, and the whole card stays in sight", () =>
    withWizard(
      async ({ page }) => {
        await form(page).waitFor();
        await settled(form(page));
        const top = async () => (await form(page).boundingBox()).y;
        const before = await top();
        assert.ok(await inSight(form(page), 40), "the bare form");
        await page.getByLabel("API Key").fill("bad");
        await testButton(page).click();
        await page.getByRole("alert").waitFor();
        await settled(form(page));
        assert.equal(await top(), before);
        assert.ok(await inSight(form(page), 40), "the form with its result");
        assert.ok(await inSight(saveButton(page), 40), "完成配置");
      },
      {
        commands: {
          test_ai_connection: () => {
            throw "API Key 无效，请检查后重试";
          },
        },
      },
    ));

  it("with the custom provider's longer form and a passed test, the card fits 1120 x 600 to its foot; at 640 x 480 it scrolls there", async () => {
    for (const [viewport, fits] of [
      [{ width: 1120, height: 600 }, true],
      [{ width: 640, height: 480 }, false],
    ]) {
      await withWizard(
        async ({ page }) => {
          await form(page).waitFor();
          await choose(page, "模型提供商", "自定义 (OpenAI 兼容)");
          await page.getByPlaceholder("sk-...").fill(SECRET);
          await page.getByLabel("API Base URL").fill("http://127.0.0.1:9/v1");
          await testButton(page).click();
          await page.getByRole("button", { name: "测试通过" }).waitFor();
          await settled(form(page));
          const controls = [
            page.getByRole("button", { name: "模型提供商", exact: true }),
            page.getByLabel("API Base URL"),
            page.getByLabel("模型 ID"),
            page.getByLabel("API Key"),
            page.getByText("连接测试通过！API Key 有效。"),
            saveButton(page),
            page.getByText("此配置将写入本机 OpenClaw Gateway，用于驱动乌玛罗的 AI 功能。"),
            page.getByRole("button", { name: "跳过，稍后配置" }),
          ];
          for (const [i, control] of controls.entries()) {
            if (!fits) await control.scrollIntoViewIfNeeded();
            assert.ok(await inSight(control, 40), `control ${i} at ${viewport.width} x ${viewport.height}`);
          }
          if (fits) assert.ok(await inSight(form(page), 40), "the whole card");
        },
        { viewport },
      );
    }
  });

  it("names a configuration file the native side cannot read instead of asking for a key, in sight at 1120 x 600 and 800 x 600, and goes on once it is mended", async () => {
    const unreadable = (line) => `配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 ${line} 行第 3 列）。请修正该文件后重试`;
    const shown = (line) => `配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 ${line} 行第 3 列）`;
    // Mended into a configured gateway the wizard goes; mended into one without a provider it asks for one.
    const cases = [
      [{ width: 1120, height: 600 }, true],
      [{ width: 800, height: 600 }, false],
    ];
    for (const [viewport, provider] of cases) {
      let file = unreadable(4);
      await withWizard(
        async ({ page, mock }) => {
          const where = `${viewport.width} x ${viewport.height}`;
          const skip = page.getByRole("button", { name: "跳过，稍后配置" });
          await unreadableCard(page).waitFor();
          await settled(unreadableCard(page));
          assert.ok(await inSight(page.getByRole("alert").filter({ hasText: shown(4) }), 40), `the notice at ${where}`);
          assert.ok(await inSight(page.getByText("修正并保存该文件后，乌玛罗会自动连接 Gateway 并继续，无需重新启动。"), 40), `the note at ${where}`);
          assert.ok(await inSight(skip, 40), `跳过 at ${where}`);
          assert.equal(await page.getByText("请修正该文件后重试").count(), 0);
          assert.equal(await page.getByLabel("API Key").count(), 0, `a key asked for at ${where}`);
          // The card up, the gateway's connect is made: the native side names the file and links once it is mended.
          await until("the gateway's connect", () => mock.namesCalled().includes("connect_gateway"));
          // An edit that leaves it broken elsewhere moves the place shown.
          file = unreadable(7);
          await page
            .getByRole("alert")
            .filter({ hasText: shown(7) })
            .waitFor();
          assert.equal(await form(page).count(), 0);
          // Mended: decided as at any start, without one.
          file = null;
          if (provider) {
            await page.getByText("欢迎回来").waitFor();
            assert.equal(await page.getByTestId("ai-setup-wizard").count(), 0);
          } else {
            await form(page).waitFor();
            assert.equal(await unreadableCard(page).count(), 0);
            await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "API Key");
          }
          assert.equal(calls(mock, "configure_ai_provider").length, 0);
        },
        {
          viewport,
          commands: {
            get_openclaw_token: () => {
              if (file) throw file;
              return "tok";
            },
            has_ai_provider: () => provider,
          },
        },
      );
    }
  });

  it("skipping over an unreadable file goes on to sign-in and writes nothing", () =>
    withWizard(
      async ({ page, mock }) => {
        await unreadableCard(page).waitFor();
        await page.getByRole("button", { name: "跳过，稍后配置" }).click();
        await page.getByText("欢迎回来").waitFor();
        assert.equal(await page.getByTestId("ai-setup-wizard").count(), 0);
        assert.equal(calls(mock, "configure_ai_provider").length, 0);
      },
      {
        commands: {
          get_openclaw_token: () => {
            throw "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 3 列）。请修正该文件后重试";
          },
        },
      },
    ));

  it("shows test and save failures as the native side words them, and lets the user retry", () => {
    let saveFails = true;
    return withWizard(
      async ({ page, mock }) => {
        await form(page).waitFor();
        await page.getByLabel("API Key").fill("bad");
        await testButton(page).click();
        await page.getByRole("alert").filter({ hasText: "API Key 无效，请检查后重试" }).waitFor();
        assert.ok(await saveButton(page).isDisabled());
        await page.getByLabel("API Key").fill(SECRET);
        assert.equal(await page.getByRole("alert").count(), 0, "an edited key clears the error");
        await testButton(page).click();
        await page.getByRole("button", { name: "测试通过" }).waitFor();
        await saveButton(page).click();
        await page.getByRole("alert").filter({ hasText: "写入配置失败: disk full" }).waitFor();
        assert.equal(await saveButton(page).innerText(), "完成配置");
        saveFails = false;
        await saveButton(page).click();
        await page.getByText("欢迎回来").waitFor();
        assert.equal(calls(mock, "configure_ai_provider").length, 2);
      },
      {
        commands: {
          test_ai_connection: ({ apiKey }) => {
            if (apiKey !== SECRET) throw "API Key 无效，请检查后重试";
            return "连接成功";
          },
          configure_ai_provider: () => {
            if (saveFails) throw "写入配置失败: disk full";
            return "ok";
          },
        },
      },
    );
  });

  it("skipping writes nothing, and the next start asks again", () =>
    withWizard(async (app) => {
      const { page, mock } = app;
      await form(page).waitFor();
      await page.getByRole("button", { name: "跳过，稍后配置" }).click();
      await page.getByText("欢迎回来").waitFor();
      await app.open("/");
      await form(page).waitFor();
      for (const name of ["configure_ai_provider", "test_ai_connection", "update_ai_provider_key"]) {
        assert.ok(!mock.namesCalled().includes(name), name);
      }
    }));

  it("offers the service's catalogue as text, and opens only web key pages", () =>
    withWizard(
      async ({ page, mock }) => {
        await form(page).waitFor();
        // The form shows a provider of its list: the catalogue has no MiniMax, so its first.
        const provider = page.getByRole("button", { name: "模型提供商", exact: true });
        await page.waitForFunction(() => document.querySelector('[aria-label="模型提供商"]')?.textContent === "<b>Shop</b>");
        assert.equal(await page.getByRole("button", { name: "模型", exact: true }).innerText(), "<i>M1</i>");
        assert.equal(await page.locator("#root b").count(), 0);
        assert.equal(await page.getByRole("button", { name: "获取 Key" }).count(), 0, "a script address is no key page");
        await provider.click();
        const names = await page.getByRole("listbox", { name: "模型提供商" }).getByRole("button").allInnerTexts();
        assert.deepEqual(names, ["<b>Shop</b>", "Plain", "自定义 (OpenAI 兼容)"]);
        await page.getByRole("button", { name: "Plain" }).click();
        await page.getByRole("button", { name: "获取 Key" }).click();
        for (let i = 0; i < 50 && calls(mock, "opener.openUrl").length < 1; i++) await new Promise((r) => setTimeout(r, 20));
        assert.deepEqual(
          calls(mock, "opener.openUrl").map((a) => a.url),
          ["https://plain.example/keys"],
        );
        await page.getByLabel("API Key").fill(SECRET);
        await testButton(page).click();
        await page.getByRole("button", { name: "测试通过" }).waitFor();
        assert.deepEqual(calls(mock, "test_ai_connection").at(-1), {
          provider: "plain",
          apiKey: SECRET,
          baseUrl: "https://plain.example/v1",
          authHeader: true,
        });
      },
      {
        answer: {
          providers: [
            {
              id: "shop",
              name: "<b>Shop</b>",
              baseUrl: "https://shop.example/v1",
              apiType: "openai-completions",
              docsUrl: "javascript:alert(1)",
              models: [{ id: "m1", name: "<i>M1</i>" }],
            },
            {
              id: "plain",
              name: "Plain",
              baseUrl: "https://plain.example/v1",
              apiType: "anthropic-messages",
              authHeader: true,
              docsUrl: "https://plain.example/keys",
              models: [{ id: "p1", name: "P1" }],
            },
            { name: "no id" },
          ],
        },
      },
    ));
});
