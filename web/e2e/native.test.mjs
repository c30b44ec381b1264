import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { launch } from "./harness/launch.mjs";
import { until } from "./harness/wait.mjs";

/**
 * Runs in the page: for every element under `root` with text of its own, the contrast ratio of its text
 * colour against the colour behind it (its own and its ancestors' backgrounds laid over each other).
 */
function textContrasts(root) {
  const ctx = Object.assign(document.createElement("canvas"), { width: 1, height: 1 }).getContext("2d", { willReadFrequently: true });
  // The canvas turns any CSS colour (oklch and the like) into sRGB bytes.
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, below) =>
    top
      .slice(0, 3)
      .map((c, i) => c * top[3] + below[i] * (1 - top[3]))
      .concat(1);
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] === 1) break;
    }
    return layers.reduceRight((below, top) => over(top, below), [255, 255, 255, 1]);
  };
  const luminance = ([r, g, b]) =>
    [r, g, b]
      .map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const out = [];
  for (const el of root.querySelectorAll("*")) {
    const own = [...el.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent.trim())
      .join("");
    if (!own) continue;
    const bg = behind(el);
    const fg = over(rgba(getComputedStyle(el).color), bg);
    const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
    out.push({ tag: el.tagName, text: own, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 });
  }
  return out;
}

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
      // The settings are mirrored into the file after the token is stored, and the line logged after that.
      await until("the token's sync logged", () => app.logs.includes("[App] Gateway token synced from openclaw.json"));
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
      await app.page.evaluate(() => {
        const s = window.__ulmaroTest.store.getState();
        s.setServerAuth("t", { id: "100001", username: "alice" });
        s.setUserSettingsOpen(true, "advanced");
      });
      await app.page.getByText("⚠️ 未检测到本机 OpenClaw 配置，请手动填写").waitFor();

      // Every text reads on the dark dialog (WCAG AA: 4.5:1 for text of normal size).
      const contrasts = await app.page.getByTestId("advanced-page").evaluate(textContrasts);
      assert.ok(
        contrasts.some((c) => c.text === "高级" && c.tag === "H2"),
        JSON.stringify(contrasts),
      );
      const poor = contrasts.filter((c) => c.ratio < 4.5);
      assert.deepEqual(poor, [], JSON.stringify(contrasts, null, 1));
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
