import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";

const SECRET = "sk-test-secret";
const CATALOGUE = {
  providers: [
    {
      id: "standin",
      name: "<b>Stand-in</b>",
      baseUrl: "https://standin.example/v1",
      apiType: "openai-completions",
      authHeader: true,
      homepage: "https://www.standin.example/",
      models: [
        { id: "standin-chat", name: "Stand-in Chat", reasoning: false, input: ["text"], contextWindow: 128000, maxTokens: 8192 },
        { id: "standin-video", name: "Stand-in Video", kind: "video" },
      ],
    },
  ],
};

let service;
let serviceBase;
before(async () => {
  service = createServer((req, res) => {
    const body = req.url.startsWith("/api/ai/providers") ? CATALOGUE : {};
    res
      .writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*", "access-control-allow-headers": "*" })
      .end(req.method === "OPTIONS" ? "" : JSON.stringify(body));
  });
  await new Promise((ok) => service.listen(0, "127.0.0.1", ok));
  serviceBase = `http://127.0.0.1:${service.address().port}`;
});
after(() => new Promise((ok) => service.close(ok)));

const chatModel = (provider, model, isDefault) => ({ provider, model, name: model.toUpperCase(), apiKeyMasked: "sk-****abcd", isDefault });
const videoModel = (model) => ({ provider: "standin", model, name: `V-${model}`, apiKeyMasked: "vk-****" });

/** A stateful stand-in for the configuration commands, with the page open on the model section. */
async function withPage(body, { chat = [], video = [], search = {}, commands = {} } = {}) {
  const state = { chat: structuredClone(chat), video: structuredClone(video), search };
  return withApp(
    {
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: serviceBase }) },
      native: {
        commands: {
          list_ai_providers: () => state.chat,
          get_video_config: () => ({ configured: state.video.length > 0, models: state.video }),
          get_web_search_config: () => state.search,
          test_ai_connection: () => "连接成功",
          test_video_model: () => "ok",
          configure_ai_provider: ({ provider, models }) => {
            state.chat.push(chatModel(provider, models[0].id, state.chat.length === 0));
            return "ok";
          },
          set_default_model: ({ provider, modelId }) => {
            for (const m of state.chat) m.isDefault = m.provider === provider && m.model === modelId;
            return "ok";
          },
          set_video_config: ({ models }) => {
            state.video = models.map((m) => ({ ...videoModel(m.model), name: m.name }));
            return "ok";
          },
          configure_web_search: () => "ok",
          ...commands,
        },
      },
    },
    async (app) => {
      await app.open("/");
      await app.page.getByText("欢迎回来").waitFor();
      await app.page.evaluate(() => {
        const s = window.__ulmaroTest.store.getState();
        s.setServerAuth("t", { id: "100001", username: "alice" });
        s.setUserSettingsOpen(true, "modelconfig");
      });
      await app.page.getByTestId("model-settings").waitFor();
      await body(app, state);
      assert.ok(!app.logs.some((l) => l.includes(SECRET)), app.logs.join("\n"));
      const stored = await app.page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.ok(!stored.includes(SECRET));
    },
  );
}

const calls = (mock, name) => mock.calls.filter((c) => c.name === name).map((c) => c.args);
const confirm = (page, text) => page.getByTestId("confirm-dialog").getByRole("button", { name: text, exact: true }).click();
const dialogTitled = (page, title) =>
  page
    .getByRole("dialog")
    .filter({ has: page.getByRole("heading", { name: title }) })
    .last();

describe("model settings page", () => {
  it("adds a chat model from the catalogue and switches the default", () =>
    withPage(
      async ({ page, mock }) => {
        const rows = page.getByTestId("chat-model");
        await rows.first().waitFor();
        // Catalogue names are text; the default alone offers the key change.
        assert.equal(await page.locator("[data-testid=model-settings] b").count(), 0);
        assert.equal(await rows.nth(0).getByRole("button", { name: "修改" }).count(), 1);
        assert.equal(await rows.nth(1).getByRole("button", { name: "修改" }).count(), 0);

        await page.getByRole("button", { name: "添加模型" }).click();
        const dialog = dialogTitled(page, "增加模型");
        // A pasted key's surrounding spaces are no part of it.
        await dialog.getByLabel("API Key", { exact: true }).fill(`  ${SECRET} `);
        await dialog.getByRole("button", { name: "测试连接" }).click();
        await dialog.getByText("连接测试通过").waitFor();
        assert.deepEqual(calls(mock, "test_ai_connection"), [
          { provider: "standin", apiKey: SECRET, baseUrl: "https://standin.example/v1", authHeader: true },
        ]);
        await dialog.getByRole("button", { name: "添加" }).click();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(calls(mock, "configure_ai_provider"), [
          {
            provider: "standin",
            apiKey: SECRET,
            baseUrl: "https://standin.example/v1",
            apiType: "openai-completions",
            authHeader: true,
            models: [{ id: "standin-chat", name: "Stand-in Chat", reasoning: false, input: ["text"], contextWindow: 128000, maxTokens: 8192 }],
            defaultModel: "standin-chat",
          },
        ]);
        const added = rows.filter({ hasText: "STANDIN-CHAT" });
        await added.waitFor();
        // The catalogue's name and home page, as text.
        await added.getByText("<b>Stand-in</b>").waitFor();
        await added.getByRole("button", { name: "standin.example", exact: true }).click();
        for (let i = 0; i < 50 && calls(mock, "opener.openUrl").length === 0; i++) await new Promise((r) => setTimeout(r, 20));
        assert.deepEqual(calls(mock, "opener.openUrl"), [{ url: "https://www.standin.example/" }]);
        // The native side keeps the default it had.
        assert.equal(await rows.nth(0).getByText("默认").count(), 1);

        await rows.nth(1).getByRole("button", { name: "设为默认" }).click();
        await page.getByText("确定将 M2 设为默认模型吗？").waitFor();
        await confirm(page, "设为默认");
        await page.getByText("已设为默认模型").waitFor();
        assert.deepEqual(calls(mock, "set_default_model"), [{ provider: "p2", modelId: "m2" }]);
        await rows.nth(1).getByRole("button", { name: "修改" }).waitFor();
      },
      { chat: [chatModel("p1", "m1", true), chatModel("p2", "m2", false)] },
    ));

  it("the add button is off at five chat models", () =>
    withPage(
      async ({ page }) => {
        await page.getByTestId("chat-model").nth(4).waitFor();
        assert.ok(await page.getByRole("button", { name: "添加模型" }).isDisabled());
      },
      { chat: [1, 2, 3, 4, 5].map((n) => chatModel(`p${n}`, `m${n}`, n === 1)) },
    ));

  it("writes the whole video list: order without keys, one new key after its test, no empty list", () =>
    withPage(
      async ({ page, mock }, state) => {
        const rows = page.getByTestId("video-model");
        await rows.nth(2).waitFor();
        await rows.nth(2).getByRole("button", { name: "设为默认" }).click();
        await page.getByText("已设为默认视频模型").waitFor();
        assert.deepEqual(calls(mock, "set_video_config").at(-1), {
          models: [
            { provider: "standin", model: "c", name: "V-c" },
            { provider: "standin", model: "a", name: "V-a" },
            { provider: "standin", model: "b", name: "V-b" },
          ],
        });
        await rows.nth(0).getByText("默认").waitFor();
        assert.equal(
          await rows
            .nth(0)
            .innerText()
            .then((t) => t.startsWith("V-c")),
          true,
        );

        // A new key for the second entry: tested with that key first, then written on that entry alone.
        await rows.nth(1).getByRole("button", { name: "换 Key" }).click();
        await page.getByLabel("V-a 的 Key").fill(` ${SECRET} `);
        await page.getByLabel("V-a 的 Key").press("Enter");
        await page.getByText("API Key 已更新").waitFor();
        assert.deepEqual(calls(mock, "test_video_model").at(-1), { provider: "standin", model: "a", apiKey: SECRET });
        assert.deepEqual(
          calls(mock, "set_video_config")
            .at(-1)
            .models.map((m) => m.apiKey),
          [undefined, SECRET, undefined],
        );

        // Deleting down to one entry, then the last is refused before any write.
        state.video = [videoModel("only")];
        await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(false));
        await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, "modelconfig"));
        await rows.first().getByText("V-only").waitFor();
        const writes = calls(mock, "set_video_config").length;
        await rows.first().getByRole("button", { name: "删除" }).click();
        await confirm(page, "删除");
        await page.getByText("至少需要保留一个视频模型").waitFor();
        assert.equal(calls(mock, "set_video_config").length, writes);
      },
      { video: [videoModel("a"), videoModel("b"), videoModel("c")] },
    ));

  it("adds a video model from the catalogue only after its key passed", () => {
    let keyOk = false;
    return withPage(
      async ({ page, mock }) => {
        await page.getByText("尚未配置视频模型，机器人将无法生成视频").waitFor();
        await page.getByRole("button", { name: "添加视频模型" }).click();
        const dialog = dialogTitled(page, "添加视频模型");
        assert.equal(await dialog.getByRole("button", { name: "视频模型", exact: true }).innerText(), "Stand-in Video (standin-video)");
        await dialog.getByLabel("API Key", { exact: true }).fill(SECRET);
        await dialog.getByRole("button", { name: "验证并添加" }).click();
        await page.getByText("添加失败：API Key 无效").waitFor();
        assert.equal(calls(mock, "set_video_config").length, 0);
        keyOk = true;
        await dialog.getByRole("button", { name: "验证并添加" }).click();
        await page.getByText("视频模型已添加").waitFor();
        assert.deepEqual(calls(mock, "set_video_config"), [
          { models: [{ provider: "standin", model: "standin-video", name: "Stand-in Video", apiKey: SECRET }] },
        ]);
        await page.getByTestId("video-model").first().waitFor();
      },
      {
        commands: {
          test_video_model: () => {
            if (!keyOk) throw "API Key 无效";
            return "ok";
          },
        },
      },
    );
  });

  it("saves search keys trimmed or as null, and cancelling an edit empties every field", () =>
    withPage(
      async ({ page, mock }) => {
        const section = page.getByTestId("search-section");
        const saved = page.getByText("搜索配置已保存");
        await section.getByText("tv-****").waitFor();
        // Nothing typed: three nulls, no key cleared.
        await section.getByRole("button", { name: "保存", exact: true }).click();
        await saved.waitFor();
        assert.deepEqual(calls(mock, "configure_web_search").at(-1), { minimaxKey: null, tavilyKey: null, deepseekKey: null });

        await section.getByRole("button", { name: "修改" }).click();
        for (const label of ["MiniMax Token Plan API Key", "Tavily Key", "DeepSeek API Key"]) await section.getByLabel(label).fill("typed");
        await section.getByRole("button", { name: "取消修改" }).click();
        await section.getByText("tv-****").waitFor();
        for (const label of ["MiniMax Token Plan API Key", "DeepSeek API Key"]) assert.equal(await section.getByLabel(label).inputValue(), "");

        await section.getByLabel("DeepSeek API Key").fill(`  ${SECRET} `);
        // The first save's toast goes first (it may already have timed out), so the one that shows next
        // is the second save's, however long the steps above took.
        await page.evaluate(() => document.querySelectorAll("[data-testid=toaster] button[aria-label=关闭]").forEach((b) => b.click()));
        await saved.waitFor({ state: "detached" });
        await section.getByRole("button", { name: "保存", exact: true }).click();
        await saved.waitFor();
        assert.deepEqual(calls(mock, "configure_web_search").at(-1), { minimaxKey: null, tavilyKey: null, deepseekKey: SECRET });
      },
      { search: { configured: true, tavilyKeyConfigured: true, tavilyKeyMasked: "tv-****" } },
    ));
});
