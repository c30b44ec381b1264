// The page-test harness itself: the cases of a file share one browser, and nothing of one case reaches the next.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { launch } from "./harness/launch.mjs";

const invoke = (app, name) => app.page.evaluate((n) => window.__ULMARO_IPC__.invoke(n, "{}"), name).then(JSON.parse);

describe("page-test harness", () => {
  it("a later case sees none of an earlier case's storage, cookies or calls, in the same browser", async () => {
    const first = await launch({ localStorage: { preset: "first" } });
    let browser;
    try {
      await first.open("/");
      browser = first.page.context().browser();
      await first.page.evaluate(() => {
        localStorage.setItem("left-behind", "1");
        sessionStorage.setItem("left-behind", "1");
        document.cookie = "left-behind=1; max-age=3600";
      });
      assert.deepEqual(await invoke(first, "probe_only_here"), { ok: false, error: "Command probe_only_here not found" });
    } finally {
      await first.close();
    }

    const second = await launch({ localStorage: { preset: "second" } });
    try {
      await second.open("/");
      assert.equal(second.page.context().browser(), browser, "the file's browser serves every case");
      const left = await second.page.evaluate(() => ({
        local: localStorage.getItem("left-behind"),
        session: sessionStorage.getItem("left-behind"),
        cookie: document.cookie,
        preset: localStorage.getItem("preset"),
      }));
      assert.deepEqual(left, { local: null, session: null, cookie: "", preset: "second" });
      assert.ok(first.mock.namesCalled().includes("probe_only_here"));
      assert.ok(!second.mock.namesCalled().includes("probe_only_here"), "the second case has a bridge of its own");
    } finally {
      await second.close();
    }
  });

  it("cases launched at once each answer from their own mock bridge", async () => {
    const apps = await Promise.all(["1.0.0", "2.0.0"].map((version) => launch({ native: { commands: { get_app_version: () => version } } })));
    try {
      assert.equal(apps[0].page.context().browser(), apps[1].page.context().browser());
      await Promise.all(apps.map((app) => app.page.goto(app.baseUrl + "/")));
      assert.deepEqual(await Promise.all(apps.map((app) => invoke(app, "get_app_version"))), [
        { ok: true, value: "1.0.0" },
        { ok: true, value: "2.0.0" },
      ]);
    } finally {
      await Promise.all(apps.map((app) => app.close()));
    }
  });

  it("a browser that died under one case is replaced for the next", async () => {
    const first = await launch();
    const dead = first.page.context().browser();
    await dead.close();
    await first.close();

    const second = await launch();
    try {
      assert.notEqual(second.page.context().browser(), dead);
      await second.open("/");
      assert.deepEqual(await invoke(second, "get_app_version"), { ok: true, value: "1.5.0" });
    } finally {
      await second.close();
    }
  });
});
