import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { inSight } from "./harness/boxes.mjs";

describe("application frame in chromium", () => {
  it("a stored older version is replaced and its session cleared; the sign-in form shows", () =>
    withApp({ localStorage: { "corvel-app-version": "1.4.0" } }, async (app) => {
      await app.open("/");
      await app.page.getByText("欢迎回来").waitFor();
      await app.page.waitForFunction(() => localStorage.getItem("corvel-app-version") === "1.5.0");
      assert.ok(app.logs.includes("[App] Version changed: 1.4.0 → 1.5.0, clearing auth"), app.logs.join("\n"));
    }));

  it("without a model provider only the wizard shows; without a token the provider is not asked", async () => {
    await withApp({ native: { commands: { has_ai_provider: () => false } } }, async (app) => {
      await app.open("/");
      await app.page.getByTestId("ai-setup-wizard").waitFor();
      await app.page.waitForFunction(() => document.querySelector('[data-testid="frame"]') === null);
      assert.equal(await app.page.getByText("欢迎回来").count(), 0);
    });
    await withApp({ native: { commands: { get_openclaw_token: () => "(未检测到)" } } }, async (app) => {
      await app.open("/");
      await app.page.getByTestId("ai-setup-wizard").waitFor();
      // The gateway connection runs after the checks; once it has synced, the check is long over.
      await app.page.waitForFunction(() => localStorage.getItem("corvel-app-version") === "1.5.0");
      assert.ok(!app.mock.namesCalled().includes("has_ai_provider"));
    });
  });

  it("the settings dialog's stored open flag never brings it over the sign-in screen", () =>
    withApp({}, async (app) => {
      const { page } = app;
      await app.open("/");
      await page.getByTestId("frame").waitFor();
      await page.evaluate(() => {
        const s = window.__ulmaroTest.store.getState();
        s.setServerAuth("t", { id: "100001", username: "alice" });
        s.setUserSettingsOpen(true, "advanced");
      });
      await page.getByTestId("settings-modal").waitFor();

      // A restart signs out but keeps the flag: the sign-in screen shows, the dialog does not.
      await app.open("/");
      await page.getByText("欢迎回来").waitFor();
      assert.equal(await page.evaluate(() => window.__ulmaroTest.store.getState().userSettingsOpen), true);
      assert.equal(await page.getByTestId("settings-modal").count(), 0);
      // The same after a refused session.
      await page.evaluate(() => window.__ulmaroTest.store.getState().setServerAuth("t", { id: "100001", username: "alice" }));
      await page.getByTestId("settings-modal").waitFor();
      await page.evaluate(() => window.__ulmaroTest.store.getState().clearServerAuth());
      await page.getByText("欢迎回来").waitFor();
      assert.equal(await page.getByTestId("settings-modal").count(), 0);
    }));

  it("every settings section opens at its top, whatever the previous one was scrolled to", () =>
    withApp({}, async (app) => {
      const { page } = app;
      await app.open("/");
      await page.getByTestId("frame").waitFor();
      await page.evaluate(() => {
        const s = window.__ulmaroTest.store.getState();
        s.setServerAuth("t", { id: "100001", username: "alice" });
        s.setUserSettingsOpen(true, "version");
      });
      const content = page.getByTestId("settings-page");
      await page.getByTestId("version-page").waitFor();
      const scrolled = await content.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        return el.scrollTop;
      });
      assert.ok(scrolled > 0, "the version section is taller than the dialog at 1120 x 600");
      for (const label of ["外观", "高级", "版本升级"]) {
        await page.getByRole("button", { name: label, exact: true }).click();
        await page.locator(`[data-section][aria-current="page"]`).getByText(label).waitFor();
        assert.equal(await content.evaluate((el) => el.scrollTop), 0, label);
        await content.evaluate((el) => (el.scrollTop = el.scrollHeight));
      }
    }));

  it("on an 800 x 600 screen the title bar's buttons, the bell and the gateway chip stay in the window; the member column gives way", async () => {
    let membersShown;
    const frameAt = async (viewport) => {
      await withApp({ viewport }, async (app) => {
        const { page } = app;
        await app.open("/");
        await page.getByTestId("frame").waitFor();
        await page.evaluate(() => window.__ulmaroTest.store.getState().setServerAuth("t", { id: "100001", username: "alice" }));
        await page.getByTestId("notification-bell").waitFor();
        for (const name of ["最小化", "最大化", "关闭"]) assert.ok(await inSight(page.getByTestId("title-bar").getByRole("button", { name })), name);
        for (const id of ["notification-bell", "gateway-status", "header-title"]) assert.ok(await inSight(page.getByTestId(id)), id);
        // The column's toggle goes with it: a button that shows nothing would be a dead control.
        membersShown = [
          await page.getByTestId("member-sidebar").isVisible(),
          await page.getByRole("button", { name: /^(显示|隐藏)成员$/ }).isVisible(),
        ];
      });
      return membersShown;
    };
    assert.deepEqual(await frameAt({ width: 800, height: 600 }), [false, false]);
    assert.deepEqual(await frameAt({ width: 1120, height: 600 }), [true, true]);
  });

  it("the migration overlay counts from 3 s of page clock and leaves after the done event", () =>
    withApp({}, async (app) => {
      await app.page.clock.install();
      await app.open("/");
      await app.page.waitForFunction(() => (localStorage.getItem("corvel-migration-trace") ?? "").includes("listeners-installed"));
      // Held still from here: a slow machine must not add real seconds to the 3 s the clock is run for.
      const now = await app.page.evaluate(() => Date.now());
      await app.page.clock.pauseAt(now + 1000);
      await app.emit("gateway:migration-started", { version: "2026.3.1" });
      const overlay = app.page.locator("#ulmaro-migration-overlay");
      await overlay.getByText("正在升级数据，请稍候…").waitFor();
      assert.equal(await overlay.evaluate((el) => getComputedStyle(el).zIndex), "2147483647");
      assert.equal(await overlay.getByText(/已用时/).isVisible(), false);
      await app.page.clock.runFor(3000);
      await overlay.getByText("已用时 3 秒").waitFor();
      await app.emit("gateway:migration-done", { version: "2026.3.1", ok: true, detail: "" });
      await app.page.clock.runFor(250);
      await overlay.waitFor({ state: "hidden" });
      const trace = await app.page.evaluate(() => localStorage.getItem("corvel-migration-trace"));
      for (const part of ['EVENT started={"version":"2026.3.1"}', "overlay-shown", "EVENT done=", "overlay-hide"])
        assert.ok(trace.includes(part), trace);
    }));

  it("the title bar moves the window, its buttons do not; a failing close falls back to the shell", () =>
    withApp(
      {
        native: {
          commands: {
            close_window: () => {
              throw "window gone";
            },
          },
        },
      },
      async (app) => {
        await app.open("/");
        const bar = app.page.getByTestId("title-bar");
        await bar.waitFor();
        // The sign-in screen covers the frame; its own top strip moves the window.
        await app.page.getByTestId("drag-strip").dispatchEvent("mousedown", { button: 0 });
        await app.page.evaluate(() => window.__ulmaroTest.store.getState().setServerAuth("t", { id: "100001", username: "alice" }));
        await app.page.getByTestId("login-form").waitFor({ state: "detached" });
        await bar.click({ position: { x: 300, y: 10 } });
        await app.page.getByRole("button", { name: "最小化" }).click();
        await app.page.getByRole("button", { name: "关闭" }).click();
        const shellOps = () => app.mock.calls.filter((c) => c.kind === "shell").map((c) => c.name);
        for (let i = 0; i < 50 && !shellOps().includes("window.close"); i++) await new Promise((r) => setTimeout(r, 20));
        assert.deepEqual(shellOps(), ["window.startDragging", "window.startDragging", "window.minimize", "window.close"]);
        assert.ok(
          app.logs.some((l) => l.startsWith("Invoke close error:")),
          app.logs.join("\n"),
        );
      },
    ));
});
