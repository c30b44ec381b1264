import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";

const ALL = ["restart", "medium", "config", "severe", "leftover", "key401"];
const LABELS = {
  restart: "重启 Gateway（轻量）",
  medium: "清理运行时状态（中等）",
  config: "修复配置非法键",
  severe: "重建配置（严重）",
  leftover: "清理独立 OpenClaw 残留",
  key401: "修复模型 Key 不认（401）",
};

// Nothing listens there: requests fail without the refusal that would sign the made-up session out.
const NO_SERVICE = "http://127.0.0.1:9";

function withPages(commands, body) {
  const options = { localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: NO_SERVICE }) }, native: { commands } };
  return withApp(options, async (app) => {
    await app.open("/");
    await app.page.getByTestId("frame").waitFor();
    await body(app);
  });
}

async function openRepairs(app) {
  await app.page.evaluate(() => {
    const s = window.__ulmaroTest.store.getState();
    s.setServerAuth("t", { id: "100001", username: "alice" });
    s.setUserSettingsOpen(true, "troubleshoot");
  });
  await app.page.getByTestId("troubleshoot-page").getByText("连不上 / 报错时，按下面的顺序自助排查").waitFor();
}

const calls = (app, name) => app.mock.calls.filter((c) => c.name === name);
const toast = (app, text) => app.page.locator('[data-testid="toaster"] [role="status"]', { hasText: text }).waitFor();
const runButton = (app, id) => app.page.locator(`[data-action="${id}"]`).getByRole("button");

/** The repair buttons that can run, once the page has the support status's answer. */
async function enabledActions(app) {
  await app.page.locator('[data-testid="troubleshoot-page"][aria-busy="false"]').waitFor();
  const on = [];
  for (const id of ALL) if (await runButton(app, id).isEnabled()) on.push(id);
  return on;
}

describe("troubleshooting page in chromium", () => {
  it("which repairs can run follows the support status", async () => {
    const cases = [
      ["no support folder: all off, with the warning", () => ({ available: false, actions: [], dir: null }), [], true],
      ["a failed query counts as no folder", () => Promise.reject("boom"), [], true],
      ["a folder without a list: all on", () => ({ available: true, actions: [], dir: "/s" }), ALL, false],
      ["a folder with two scripts", () => ({ available: true, actions: ["medium", "key401"], dir: "/s" }), ["medium", "key401"], false],
    ];
    for (const [name, get_support_status, want, warning] of cases)
      await withPages({ get_support_status }, async (app) => {
        await openRepairs(app);
        assert.deepEqual(await enabledActions(app), want, name);
        assert.equal(await app.page.getByText("未找到修复脚本目录，请先更新到最新版乌玛罗。").count(), warning ? 1 : 0, name);
      });
  });

  it("a dangerous repair runs only after its confirmation; answers and failures are toasts", () => {
    let answer = () => "";
    return withPages(
      {
        get_support_status: () => ({ available: true, actions: ALL, dir: "/s" }),
        run_support_fix: () => answer(),
      },
      async (app) => {
        const { page } = app;
        await openRepairs(app);
        await runButton(app, "severe").click();
        const confirm = page.getByTestId("confirm-dialog");
        await confirm.getByText(LABELS.severe).waitFor();
        await confirm.getByText("确定要执行吗？操作前会自动备份到桌面。").waitFor();
        await confirm.getByRole("button", { name: "取消" }).click();
        await confirm.waitFor({ state: "detached" });
        assert.equal(calls(app, "run_support_fix").length, 0);

        await runButton(app, "severe").click();
        await confirm.getByRole("button", { name: "执行" }).click();
        await toast(app, "已启动修复脚本，请在弹出的终端窗口里按提示操作");
        assert.deepEqual(calls(app, "run_support_fix")[0].args, { action: "severe" });

        // A harmless repair asks nothing.
        answer = () => "已启动修复脚本，请在弹出的终端窗口里按提示操作。";
        await runButton(app, "config").click();
        await toast(app, "已启动修复脚本，请在弹出的终端窗口里按提示操作。");
        assert.deepEqual(calls(app, "run_support_fix")[1].args, { action: "config" });
        assert.equal(await confirm.count(), 0);

        answer = () => {
          throw "未找到动作对应的修复脚本：key401";
        };
        await runButton(app, "key401").click();
        await toast(app, "未找到动作对应的修复脚本：key401");
      },
    );
  });

  it("without a terminal emulator the page says so instead of promising a window, and the refusal is the answer", () => {
    const refusal = "未找到可用的终端程序（x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal 或 xterm），修复脚本没有运行。";
    return withPages(
      {
        get_support_status: () => ({ available: true, actions: ALL, dir: "/s", terminal: false }),
        run_support_fix: () => {
          throw `${refusal}请安装其中一个后重试，或在终端里手动运行：bash '/s/fix-openclaw-config.sh'`;
        },
      },
      async (app) => {
        const { page } = app;
        await openRepairs(app);
        await page.getByRole("alert").getByText("本机没有可用的终端程序，修复脚本无法在终端窗口里运行。", { exact: false }).waitFor();
        assert.equal(await page.getByText("点击「执行」后，会弹出一个新的终端窗口自动修复，请按窗口里的提示操作。").count(), 0);
        await runButton(app, "config").click();
        await page.locator('[data-testid="toaster"] [role="status"]', { hasText: "bash '/s/fix-openclaw-config.sh'" }).waitFor();
        assert.equal(await page.getByText("已启动修复脚本", { exact: false }).count(), 0);
      },
    );
  });
});

describe("gateway status chip in chromium", () => {
  it("follows the link's events, shows the diagnosed error but never 无, and the sign-in", () => {
    const PORT_TAKEN = "端口 18789 被占用";
    let lastError = null;
    // The link's own connect is answered and then waits for the events the test sends.
    const commands = { get_gateway_diag: () => ({ lastError, state: "Error" }), connect_gateway: () => ({ status: "connecting" }) };
    return withPages(commands, async (app) => {
      const chip = app.page.getByTestId("gateway-status");
      await chip.getByText("连接中...").waitFor();
      await chip.getByText("未登录").waitFor();

      lastError = PORT_TAKEN;
      await app.emit("gateway:error", { message: "refused" });
      await chip.getByText("GW离线").waitFor();
      const error = chip.getByText(PORT_TAKEN);
      await error.waitFor();
      assert.equal(await error.getAttribute("title"), PORT_TAKEN);

      await app.emit("gateway:connected", { scopes: [] });
      await chip.getByText("Gateway", { exact: true }).waitFor();
      await error.waitFor({ state: "detached" });

      lastError = "无";
      await app.emit("gateway:disconnected", {});
      await chip.getByText("连接中...").waitFor();
      const asked = calls(app, "get_gateway_diag").length;
      for (let i = 0; i < 100 && calls(app, "get_gateway_diag").length === asked; i++) await app.page.waitForTimeout(20);
      await app.page.waitForTimeout(100);
      assert.equal(await chip.getByText("无").count(), 0);

      await app.page.evaluate(() => window.__ulmaroTest.store.getState().setServerAuth("t", { id: "100001", username: "alice" }));
      await chip.getByText("服务器").waitFor();
      lastError = PORT_TAKEN;
      await chip.getByTestId("gateway-part").dblclick();
      await toast(app, "GW 诊断 · 状态 Error · 错误 端口 18789 被占用");
    });
  });

  it("a diagnosis that answers after the link is back up is not shown", () => {
    let answer;
    const commands = {
      connect_gateway: () => ({ status: "connecting" }),
      get_gateway_diag: () => new Promise((resolve) => (answer = resolve)),
    };
    return withPages(commands, async (app) => {
      const chip = app.page.getByTestId("gateway-status");
      await app.emit("gateway:error", { message: "refused" });
      await chip.getByText("GW离线").waitFor();
      for (let i = 0; i < 100 && calls(app, "get_gateway_diag").length < 2; i++) await app.page.waitForTimeout(20);
      await app.emit("gateway:connected", { scopes: [] });
      await chip.getByText("Gateway", { exact: true }).waitFor();
      answer({ lastError: "旧的错误", state: "Error" });
      await app.page.waitForTimeout(200);
      assert.equal(await chip.getByText("旧的错误").count(), 0);
    });
  });
});
