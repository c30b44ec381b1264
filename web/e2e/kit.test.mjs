import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "./harness/launch.mjs";

describe("interface kit in chromium", () => {
  let app;
  before(async () => {
    app = await launch();
    await app.open("/");
    // The toast and confirmation hosts mount with the frame, once the start-up checks hide the wizard.
    await app.page.getByTestId("toaster").waitFor({ state: "attached" });
  });
  after(() => app?.close());

  it("seven quick toasts leave the five newest", async () => {
    await app.page.evaluate(() => {
      for (let i = 1; i <= 7; i++) window.__ulmaroTest.showToast(`提示 ${i}`, "info");
    });
    const texts = await app.page.locator('[data-testid="toaster"] [role="status"]').allTextContents();
    assert.deepEqual(texts, ["提示 3", "提示 4", "提示 5", "提示 6", "提示 7"]);
  });

  it("a context menu at the bottom-right corner opens up and to the left, inside the window", async () => {
    await app.page.evaluate(() => window.__ulmaroTest.openContextMenu(1110, 590));
    const menu = app.page.getByTestId("context-menu");
    await menu.waitFor();
    // Placement happens after the first paint; wait until it has moved off the point.
    await app.page.waitForFunction(() => {
      const r = document.querySelector('[data-testid="context-menu"]').getBoundingClientRect();
      return r.right <= 1110 && r.bottom <= 590;
    });
    const box = await menu.boundingBox();
    const { width, height } = app.page.viewportSize();
    assert.ok(box.x >= 8 && box.y >= 8, `menu at ${JSON.stringify(box)}`);
    assert.ok(box.x + box.width <= width - 8 && box.y + box.height <= height - 8, `menu at ${JSON.stringify(box)}`);
    await app.page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
  });

  it("a second confirmDialog settles the first with false", async () => {
    await app.page.evaluate(() => {
      window.__answers = [];
      window.__ulmaroTest.confirmDialog({ title: "第一个", message: "一" }).then((a) => window.__answers.push(["first", a]));
      window.__ulmaroTest.confirmDialog({ title: "第二个", message: "二", danger: true }).then((a) => window.__answers.push(["second", a]));
    });
    await app.page.getByText("第二个").waitFor();
    assert.equal(await app.page.getByText("第一个").count(), 0);
    await app.page.getByRole("dialog").getByRole("button", { name: "确定" }).click();
    await app.page.waitForFunction(() => window.__answers.length === 2);
    assert.deepEqual(await app.page.evaluate(() => window.__answers), [
      ["first", false],
      ["second", true],
    ]);
  });
});
