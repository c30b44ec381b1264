import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startCommunity } from "./harness/community.mjs";
import { withApp } from "./harness/launch.mjs";

const PASSWORD = "pw-秘密 $(x)\"'";
const MAGIC_TEXT = "下载包格式不对（deb 的魔数不匹配，前 8 字节: 3C 21 44 4F 43 54 59 50）——已中止安装，未交给安装器";

const update = (fields = {}) => ({
  has_update: true,
  current_version: "1.5.0",
  latest_version: "1.10.0",
  changelog: ["native line"],
  download_url: "/pkg/u.deb",
  platform: "linux",
  package_type: "deb",
  need_sudo: true,
  deb_url: "/pkg/u.deb",
  rpm_url: null,
  appimage_url: null,
  macos_dmg_url: null,
  windows_exe_url: null,
  windows_msi_url: null,
  windows_setup_url: null,
  windows_update_url: null,
  ...fields,
});

let service;
before(async () => {
  service = await startCommunity();
});
after(() => service.stop());

/**
 * Opens the pages against the stand-in service with these command answers; `version` is the service's own
 * version answer (its fixture's by default), and `clock` holds the page clock still from the start. The
 * settings pages run against `apiUrl` instead: the stand-in refuses the tests' made-up session.
 */
async function withPages(commands, body, { clock = false, version = null, apiUrl = service.base } = {}) {
  await service.control("reset", {});
  await service.control("config", { version });
  await withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl }) }, native: { commands } }, async (app) => {
    if (clock) {
      await app.page.clock.install({ time: new Date("2025-06-01T08:00:00Z") });
      await app.page.clock.pauseAt(new Date("2025-06-01T08:00:01Z"));
    }
    await app.open("/");
    await body(app);
    // The sudo password is an argument of one command and nothing else.
    const stored = await app.page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const where of [app.logs.join("\n"), stored]) assert.ok(!where.includes("秘密"), where);
  });
}

// Nothing listens there: requests fail without the refusal that would sign the made-up session out.
const NO_SERVICE = "http://127.0.0.1:9";

const calls = (app, name) => app.mock.calls.filter((c) => c.name === name);

async function signIn(app) {
  await app.page.evaluate(() => window.__ulmaroTest.store.getState().setServerAuth("t", { id: "100001", username: "alice" }));
}

async function openSection(app, section) {
  await signIn(app);
  await app.page.evaluate((s) => window.__ulmaroTest.store.getState().setUserSettingsOpen(true, s), section);
}

/** A command whose answer the test gives later. */
function held() {
  let settle;
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { answer: () => promise, ...settle };
}

describe("update check at start in chromium", () => {
  it("an update found 3 s after start opens the dialog with the service's change list, shown as text", async () => {
    await withPages(
      { check_update: () => update() },
      async (app) => {
        const { page } = app;
        await page.getByText("欢迎回来").waitFor();
        await page.clock.runFor(2999);
        assert.equal(calls(app, "check_update").length, 0);
        await page.clock.runFor(1);
        const dialog = page.getByTestId("update-dialog");
        await dialog.getByText("发现新版本").waitFor();
        assert.equal(calls(app, "check_update").length, 1);
        await dialog.getByText("• <b>修复</b> 崩溃").waitFor();
        await dialog.getByText("• <img src=x onerror=alert(1)>").waitFor();
        assert.equal(await dialog.getByText("native line").count(), 0);
        assert.equal(await page.getByTestId("update-changelog").locator("b, img").count(), 0);
        assert.equal(await dialog.getByTestId("update-current").textContent(), "1.5.0");
        assert.equal(await dialog.getByTestId("update-latest").textContent(), "1.10.0");
        await dialog.getByText("当前系统：Linux").waitFor();
        // It stands over the sign-in screen, and once closed it stays closed.
        await dialog.getByRole("button", { name: "以后再说" }).click();
        await dialog.waitFor({ state: "detached" });
        await page.clock.runFor(10_000);
        assert.equal(calls(app, "check_update").length, 1);
        assert.equal(await page.getByTestId("update-dialog").count(), 0);
      },
      { clock: true, version: { version: "1.10.0", changelog: ["<b>修复</b> 崩溃", "<img src=x onerror=alert(1)>"] } },
    );
  });

  it("no dialog when there is nothing new or the check fails; the service's list missing keeps the native one", async () => {
    for (const check_update of [
      () => update({ has_update: false }),
      () => {
        throw "网络错误: connection refused";
      },
    ]) {
      await withPages(
        { check_update },
        async (app) => {
          await app.page.getByText("欢迎回来").waitFor();
          await app.page.clock.runFor(3000);
          for (let i = 0; i < 100 && calls(app, "check_update").length === 0; i++) await new Promise((r) => setTimeout(r, 20));
          await app.page.clock.runFor(1000);
          assert.equal(await app.page.getByTestId("update-dialog").count(), 0);
          assert.equal(await app.page.getByText("网络错误").count(), 0);
        },
        { clock: true },
      );
    }
    await withPages(
      { check_update: () => update() },
      async (app) => {
        await app.page.clock.runFor(3000);
        await app.page.getByTestId("update-dialog").getByText("• native line").waitFor();
      },
      { clock: true, version: { version: "1.10.0", changelog: [] } },
    );
  });
});

describe("update dialog in chromium", () => {
  it("asks for the sudo password before it installs, sends the arguments, and shows a failure without the bar", async () => {
    const first = held();
    let attempts = 0;
    await withPages(
      {
        check_update: () => update({ download_url: "", deb_url: null, appimage_url: "/pkg/u.AppImage", package_type: "" }),
        install_update: () => (++attempts === 1 ? first.answer() : new Promise(() => {})),
      },
      async (app) => {
        const { page } = app;
        await page.clock.runFor(3000);
        const dialog = page.getByTestId("update-dialog");
        const install = dialog.getByRole("button", { name: "安装更新" });
        await install.waitFor();
        assert.ok(await install.isDisabled());
        const field = dialog.getByPlaceholder("输入 sudo 密码以安装更新");
        await field.fill(PASSWORD);
        assert.ok(await install.isEnabled());
        await field.press("Enter");

        const bar = dialog.getByRole("progressbar");
        await bar.waitFor();
        assert.equal(await bar.getAttribute("aria-valuenow"), "10");
        await dialog.getByText("正在下载 Linux 安装包...").waitFor();
        // Neither the close button nor the backdrop ends an installation.
        assert.equal(await dialog.getByRole("button", { name: "关闭" }).count(), 0);
        await page.getByTestId("update-backdrop").click({ position: { x: 5, y: 5 } });
        await page.clock.runFor(500);
        assert.equal(await bar.getAttribute("aria-valuenow"), "25");
        await page.clock.runFor(5000);
        assert.equal(await bar.getAttribute("aria-valuenow"), "90");
        assert.deepEqual(calls(app, "install_update")[0].args, { downloadUrl: "/pkg/u.AppImage", password: PASSWORD, packageType: "deb" });

        first.reject(MAGIC_TEXT);
        await dialog.getByRole("alert").getByText(MAGIC_TEXT).waitFor();
        assert.equal(await dialog.getByRole("progressbar").count(), 0);
        assert.ok(await install.isEnabled());

        // The second attempt starts again at 10, and the stopped timer of the first does not move it.
        await install.click();
        await dialog.getByRole("progressbar").waitFor();
        assert.equal(await dialog.getByRole("alert").count(), 0);
        assert.equal(await dialog.getByRole("progressbar").getAttribute("aria-valuenow"), "10");
        await page.clock.runFor(500);
        assert.equal(await dialog.getByRole("progressbar").getAttribute("aria-valuenow"), "25");
      },
      { clock: true },
    );
  });

  it("without sudo an empty password goes; an AppImage answers installed and the dialog closes", () =>
    withPages(
      {
        check_update: () => update({ need_sudo: false, package_type: "appimage", download_url: "/pkg/u.AppImage" }),
        install_update: () => "installed",
      },
      async (app) => {
        await app.page.clock.runFor(3000);
        const dialog = app.page.getByTestId("update-dialog");
        await dialog.getByText("点击按钮将下载并打开安装包").waitFor();
        assert.equal(await dialog.getByPlaceholder("输入 sudo 密码以安装更新").count(), 0);
        await dialog.getByRole("button", { name: "安装更新" }).click();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(calls(app, "install_update")[0].args, { downloadUrl: "/pkg/u.AppImage", password: "", packageType: "appimage" });
      },
      { clock: true },
    ));

  it("a platform with no package says so; a failure without text says 安装失败", async () => {
    await withPages(
      { check_update: () => update({ download_url: "", deb_url: null, platform: "macos" }) },
      async (app) => {
        await app.page.clock.runFor(3000);
        const dialog = app.page.getByTestId("update-dialog");
        await dialog.getByText("当前系统：macOS").waitFor();
        await dialog.getByPlaceholder("输入 sudo 密码以安装更新").fill("pw-秘密");
        await dialog.getByRole("button", { name: "安装更新" }).click();
        await dialog.getByRole("alert").getByText("当前平台无可用的安装包").waitFor();
        assert.equal(calls(app, "install_update").length, 0);
      },
      { clock: true },
    );
    await withPages(
      {
        check_update: () => update({ need_sudo: false }),
        install_update: () => {
          throw "";
        },
      },
      async (app) => {
        await app.page.clock.runFor(3000);
        const dialog = app.page.getByTestId("update-dialog");
        await dialog.getByRole("button", { name: "安装更新" }).click();
        await dialog.getByRole("alert").getByText("安装失败", { exact: true }).waitFor();
      },
      { clock: true },
    );
  });
});

describe("version page in chromium", () => {
  it("shows the running version, platform and service; a check finds an update and opens the dialog", () =>
    withPages(
      {
        get_app_version: () => "1.5.0",
        check_update: () => update({ platform: "" }),
      },
      async (app) => {
        const { page } = app;
        await openSection(app, "version");
        const view = page.getByTestId("version-page");
        await view.getByText("版本升级", { exact: true }).waitFor();
        // The version arrives from the native side after the page is up.
        await view
          .getByTestId("version-box")
          .filter({ hasText: /^v1\.5\.0$/ })
          .waitFor();
        await view.getByText("🐧 Linux").waitFor();
        await view.getByText("127.0.0.1:9", { exact: true }).waitFor();
        // The page does not check by itself (and the start-up check waits for a clock held still).
        assert.equal(calls(app, "check_update").length, 0);
        await view.getByRole("button", { name: "升级检查" }).click();
        await view.getByText("⬆ 有新版本").waitFor();
        await view.getByText("最新: v1.10.0").waitFor();
        await view.getByRole("button", { name: "升级到 v1.10.0" }).click();
        const dialog = page.getByTestId("update-dialog");
        await dialog.getByText("当前系统：Linux").waitFor();
        assert.ok(await view.getByRole("button", { name: "安装中..." }).isDisabled());
        // The service's change list is the start-up check's business, not this page's.
        await dialog.getByText("• native line").waitFor();
        await dialog.getByRole("button", { name: "关闭" }).click();
        await dialog.waitFor({ state: "detached" });
        await view.getByRole("button", { name: "升级到 v1.10.0" }).waitFor();
      },
      { clock: true, apiUrl: NO_SERVICE },
    ));

  it("a failed check shows why and offers 重试; the latest version disables the button; failed queries fall back", async () => {
    let answer = () => {
      throw "网络错误: x";
    };
    await withPages(
      {
        get_app_version: () => {
          throw "no version";
        },
        get_platform: () => {
          throw "no platform";
        },
        check_update: () => answer(),
      },
      async (app) => {
        await openSection(app, "version");
        const view = app.page.getByTestId("version-page");
        await view.getByTestId("version-box").getByText("v?").waitFor();
        await view.getByText("🐧 Linux").waitFor();
        await view.getByRole("button", { name: "升级检查" }).click();
        await view.getByText("❌ 检查失败").waitFor();
        // The reason the native answer gave is shown and logged.
        assert.equal(await view.getByTestId("version-failure").innerText(), "网络错误: x");
        assert.ok(app.logs.includes("[VersionPage] Update check failed: 网络错误: x"), app.logs.join("\n"));
        answer = () => update({ has_update: false, latest_version: "1.5.0" });
        await view.getByRole("button", { name: "重试" }).click();
        await view.getByText("✅ 已是最新").waitFor();
        assert.ok(await view.getByRole("button", { name: "已是最新版本" }).isDisabled());
      },
      { clock: true, apiUrl: NO_SERVICE },
    );
  });
});
