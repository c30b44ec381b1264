import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { until } from "./harness/wait.mjs";

const notGranted = {
  granted: false,
  installed: false,
  scopes: [],
  allow_all: false,
  expires_at: null,
  granted_at: null,
  platform: "linux",
  username: "dev",
  needs_grant: true,
  message: "",
  can_prompt: true,
  prompt_blocked_reason: "",
};

/** Opens the settings dialog on the system-permissions section with these command answers. */
async function withPage(commands, body) {
  await withApp({ native: { commands: { get_sysperm_status: () => notGranted, ...commands } } }, async (app) => {
    await app.open("/");
    await app.page.getByTestId("frame").waitFor();
    await app.page.evaluate(() => {
      const s = window.__ulmaroTest.store.getState();
      s.setServerAuth("t", { id: "100001", username: "alice" });
      s.setUserSettingsOpen(true, "sysperm");
    });
    await app.page.getByText("机器人目前无法执行需要管理员权限的命令").waitFor();
    await body(app);
  });
}

const calls = (app, name) => app.mock.calls.filter((c) => c.name === name);
const toast = (app, text) => app.page.locator('[data-testid="toaster"] [role="status"]', { hasText: text }).waitFor();

describe("system permissions page in chromium", () => {
  it("an empty selection shows a toast and calls nothing", () =>
    withPage({}, async (app) => {
      for (const label of ["安装 / 卸载软件包", "系统服务管理", "网络配置", "文件系统操作"])
        await app.page.getByRole("checkbox", { name: label }).uncheck();
      await app.page.getByRole("button", { name: "一键开启" }).click();
      await toast(app, "请至少选择一项授权范围");
      assert.equal(await app.page.getByText("选择「不过期」").count(), 0);
      assert.equal(calls(app, "grant_sysperm").length, 0);
    }));

  it("five scopes without end: two questions, then the grant with allowAll", () =>
    withPage(
      {
        grant_sysperm: ({ scopes }) => ({ ...notGranted, granted: true, installed: true, scopes, allow_all: true }),
      },
      async (app) => {
        await app.page.getByRole("checkbox", { name: "其他所有管理员命令" }).check();
        await app.page.getByRole("button", { name: "不过期", exact: true }).click();
        await app.page.getByRole("button", { name: "一键开启" }).click();
        await app.page.getByText("永久授权后，机器人将长期拥有该权限，直到你手动撤销。确定继续吗？").waitFor();
        assert.equal(calls(app, "grant_sysperm").length, 0);
        await app.page.getByRole("button", { name: "确定" }).click();
        await app.page.getByText("高风险授权").waitFor();
        assert.equal(calls(app, "grant_sysperm").length, 0);
        await app.page.getByRole("button", { name: "我了解风险，继续" }).click();
        await toast(app, "系统权限已开启");
        assert.deepEqual(calls(app, "grant_sysperm")[0].args, {
          scopes: ["apt", "systemctl", "nmcli", "fs", "all"],
          duration: "forever",
          allowAll: true,
        });
        await app.page.getByText("已授权").waitFor();
        await app.page.getByText("（永久有效）").waitFor();
        assert.ok(await app.page.getByRole("button", { name: "重新授权" }).isEnabled());
      },
    ));

  it("a dismissed password dialog says so and asks for the status again", () =>
    withPage(
      {
        grant_sysperm: () => {
          throw "SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n";
        },
      },
      async (app) => {
        await app.page.getByRole("button", { name: "一键开启" }).click();
        await toast(app, "已取消授权");
        const asked = () => calls(app, "get_sysperm_status").length;
        await until("the status asked again", () => asked() >= 2);
        await app.page.waitForTimeout(100);
        assert.equal(asked(), 2);
      },
    ));

  it("audit rows with markup in their text show it literally, with their badges", () =>
    withPage(
      {
        get_sysperm_audit: () => [
          { time: "2025-03-01T14:05:09+0800", command: "<img src=x onerror=alert(1)><b>id</b>", raw: "r", kind: "exec" },
          { time: "2025-03-01 10:00:00", command: "开启系统权限 — user=<i>dev</i>", raw: "r", kind: "grant" },
          { time: "2025-03-01 09:00:00", command: "撤销系统权限 — user=dev", raw: "r", kind: "revoke" },
        ],
      },
      async (app) => {
        await app.page.getByText("管理员命令记录", { exact: true }).click();
        await app.page.getByText("<img src=x onerror=alert(1)><b>id</b>").waitFor();
        await app.page.getByText("开启系统权限 — user=<i>dev</i>").waitFor();
        const list = app.page.getByTestId("sysperm-audit");
        assert.equal(await list.locator("img, b, i").count(), 0);
        assert.equal(await list.getByText("授权", { exact: true }).count(), 1);
        assert.equal(await list.getByText("撤销", { exact: true }).count(), 1);
        assert.deepEqual(calls(app, "get_sysperm_audit")[0].args, { limit: 50 });
      },
    ));

  it("a session that cannot show the dialog disables the grant and says why", () =>
    withPage(
      {
        get_sysperm_status: () => ({
          ...notGranted,
          can_prompt: false,
          prompt_blocked_reason: "乌玛罗当前是从 SSH / 终端启动的，没有图形会话，无法弹出系统密码框。\n请退出后从桌面图标重新打开乌玛罗。",
        }),
      },
      async (app) => {
        await app.page.getByText("当前会话不能弹密码框，请从桌面图标重新打开乌玛罗").waitFor();
        assert.ok(await app.page.getByRole("button", { name: "一键开启" }).isDisabled());
        assert.ok(await app.page.getByRole("button", { name: "撤销全部授权" }).isDisabled());
      },
    ));
});
