import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { launch } from "./harness/launch.mjs";

describe("native bridge in chromium", () => {
  it("without a bridge the machine hash is a browser fallback that survives a reload", async () => {
    const app = await launch({ bridge: false });
    try {
      await app.open("/");
      const first = await app.page.evaluate(() => window.__ulmaroTest.getMachineHash());
      assert.match(first, /^browser-[A-Za-z0-9+/=]{16}$/);
      await app.open("/");
      assert.equal(await app.page.evaluate(() => window.__ulmaroTest.getMachineHash()), first);
      assert.equal(await app.page.evaluate(() => localStorage.getItem("machine_hash")), first);
      assert.equal(await app.page.evaluate(() => window.__ulmaroTest.getOS()), "Linux");
    } finally {
      await app.close();
    }
  });

  it("at start the page stores the gateway token through the bridge", async () => {
    const app = await launch({
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: "http://127.0.0.2:9" }) },
    });
    try {
      // An unknown path is answered with the entry page, so the interface still starts.
      await app.open("/nonexistent/path");
      await app.page.waitForFunction(() => JSON.parse(localStorage.getItem("corvel-gateway")).gwToken === "test-gw-token");
      assert.deepEqual(app.mock.configFiles.get("gateway"), { apiUrl: "http://127.0.0.2:9", gwToken: "test-gw-token" });
      // The saved file is restored first, then the token is read, then the settings are mirrored back.
      const calls = app.mock.calls;
      const restore = calls.findIndex((c) => c.name === "read_corvel_config" && c.args.key === "gateway");
      const mirror = calls.findIndex((c) => c.name === "write_corvel_config" && c.args.key === "gateway");
      const read = calls.findLastIndex((c, i) => c.name === "get_openclaw_token" && i < mirror);
      assert.ok(restore >= 0 && restore < read && read < mirror, JSON.stringify(app.mock.namesCalled()));
      assert.ok(app.logs.includes("[App] Gateway token synced from openclaw.json"), app.logs.join("\n"));
    } finally {
      await app.close();
    }
  });

  it("the advanced page shows the detected token and saves the settings", async () => {
    const app = await launch();
    try {
      await app.open("/");
      await app.page.getByTestId("frame").waitFor();
      // From here on the native side finds no token.
      app.mock.table.invoke.get_openclaw_token = () => "(未检测到)";
      await app.page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, "advanced"));
      await app.page.getByText("⚠️ 未检测到本机 OpenClaw 配置，请手动填写").waitFor();
      await app.page.getByLabel("Gateway Token").fill("typed-token");
      await app.page.getByRole("button", { name: "保存设置" }).click();
      await app.page.getByText("网关设置已保存").waitFor();
      const saved = await app.page.evaluate(() => JSON.parse(localStorage.getItem("corvel-gateway")));
      assert.equal(saved.gwToken, "typed-token");
      assert.equal(app.mock.configFiles.get("gateway").gwToken, "typed-token");
    } finally {
      await app.close();
    }
  });
});
