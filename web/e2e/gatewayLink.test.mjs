import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";

const linkState = (page) => page.evaluate(() => window.__ulmaroTest.gateway.getState());

describe("gateway link in chromium, mock bridge", () => {
  it("a reloaded page takes over the native link that is already authenticated", () =>
    withApp({ native: { commands: { connect_gateway: () => "already connected", get_connection_state: () => "Authenticated" } } }, async (app) => {
      // The page clock stands still: the state may not come from a reconnect timer or a time-out.
      await app.page.clock.install();
      await app.page.clock.pauseAt(Date.now() + 60_000);
      await app.open("/");
      await app.page.waitForFunction(() => window.__ulmaroTest.gateway.getState() === "authenticated");
      assert.deepEqual(await app.page.evaluate(() => window.__ulmaroTest.gateway.getScopes()), ["operator.read", "operator.write", "operator.admin"]);
      assert.equal(app.mock.namesCalled().filter((n) => n === "connect_gateway").length, 1);
    }));

  it("a native connect that never answers is waited for, never doubled", () =>
    withApp({ native: { commands: { connect_gateway: () => new Promise(() => {}) } } }, async (app) => {
      const { page } = app;
      await page.clock.install();
      await app.open("/");
      await page.waitForFunction(() => window.__ulmaroTest.gateway.getState() === "connecting");
      const start = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(start + 1000);
      // Past the page's 150 s time-out, its reconnect 10 s later, and well beyond.
      await page.clock.runFor(400_000);
      assert.ok(
        app.logs.some((l) => l.startsWith("[Gateway] Connect failed:")),
        "the page timed out",
      );
      assert.ok(app.logs.includes("[Gateway] Previous connect still running natively, waiting for it"));
      assert.equal(await linkState(page), "error");
      assert.equal(app.mock.namesCalled().filter((n) => n === "connect_gateway").length, 1);
    }));
});
