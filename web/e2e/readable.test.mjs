// What a user must read in controls, screen by screen: the chosen text of every <select> and every hint
// (placeholder) stands out from what is drawn behind it by at least 4.5:1.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { signIn, startCommunity } from "./harness/community.mjs";
import { hardToRead, readability } from "./harness/contrast.mjs";
import { SETTINGS_SECTION_IDS } from "./harness/sections.mjs";

let service;
before(async () => {
  service = await startCommunity(["--fixture", "screens"]);
});
after(() => service?.stop());

const pages = (native = {}) => ({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) }, native });

/** Checks the screen as it stands; `count` is how many controls at least it must have measured. */
async function readable(page, screen, count = 1) {
  const measured = await readability(page);
  assert.ok(measured.length >= count, `${screen}: measured ${JSON.stringify(measured)}`);
  assert.deepEqual(await hardToRead(page), [], screen);
}

describe("controls a user can read", () => {
  it("the wizard with a custom provider, the sign-in form and the registration form", async () => {
    await service.control("reset", { fixture: "screens" });
    await withApp(pages({ commands: { has_ai_provider: () => false } }), async (app) => {
      const { page } = app;
      await app.open("/");
      await page.getByTestId("wizard-form").waitFor();
      await page.getByRole("button", { name: "模型提供商" }).click();
      await page.getByRole("option", { name: "自定义 (OpenAI 兼容)" }).click();
      await page.getByLabel("模型 ID").waitFor();
      await readable(page, "wizard", 3);
    });
    await withApp(pages(), async (app) => {
      const { page } = app;
      await app.open("/");
      await page.getByTestId("login-form").waitFor();
      await readable(page, "sign-in", 2);
      await page.getByRole("button", { name: "立即注册" }).click();
      await page.getByTestId("register-dialog").waitFor();
      await readable(page, "registration", 3);
    });
  });

  it("signed in: the group-chat dialog, a new channel's category, the WeCom form and every settings section", async () => {
    await service.control("reset", { fixture: "screens" });
    await withApp(pages(), async (app) => {
      const { page } = app;
      await app.open("/");
      await signIn(page, "100001");

      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByRole("button", { name: "发起群聊" }).click();
      await page.getByTestId("group-chat-dialog").getByPlaceholder("群聊名称（可选）").waitFor();
      await readable(page, "group chat", 2);
      await page.keyboard.press("Escape");
      await page.getByTestId("group-chat-dialog").waitFor({ state: "detached" });

      await page.getByRole("button", { name: "群组", exact: true }).click();
      await page.getByTestId("channel-row-g1001").click({ button: "right" });
      await page.getByRole("menuitem", { name: "添加频道", exact: true }).click();
      await page.getByRole("dialog").locator("select").waitFor();
      await readable(page, "new channel", 2);
      await page.keyboard.press("Escape");

      for (const section of SETTINGS_SECTION_IDS) {
        await page.evaluate((s) => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, s), section);
        await page.getByTestId("settings-modal").waitFor();
        if (section === "vuvuzivaza") {
          await page.getByRole("button", { name: "添加企业微信" }).click();
          const bots = page.getByLabel("绑定乌玛罗机器人");
          await bots.waitFor();
          if ((await bots.locator("option").count()) > 1) await bots.selectOption({ index: 1 });
        }
        // A section's lists arrive after it opens; its controls are measured once it has settled.
        await page.waitForLoadState("networkidle");
        assert.deepEqual(await hardToRead(page), [], section);
      }
    });
  });
});
