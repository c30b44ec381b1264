// The user's settings pages against the stand-in service: profile, title-bar colour, login devices,
// password, contact binding and account deletion.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp } from "./harness/launch.mjs";
import { signIn, startCommunity } from "./harness/community.mjs";

let service;
before(async () => {
  service = await startCommunity();
});
after(() => service?.stop());

/** Signs alice in (remember on, as the form starts) against a freshly reset stand-in and runs the body. */
async function signedIn(body, { beforeSignIn } = {}) {
  await service.control("reset", {});
  if (beforeSignIn) await beforeSignIn();
  return withApp({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
    await app.open("/");
    const { page } = app;
    await signIn(page, "100001");
    await body(app);
  });
}

/** Opens the settings dialog (its first section is the profile) and then, when given, a section by its label. */
async function openSettings(page, label) {
  await page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true));
  if (label) await page.locator(`[data-section]`, { hasText: label }).click();
}

/** Waits until `probe` answers something truthy; the answer. */
async function until(probe, what, limitMs = 10_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const requests = (method, path) => service.requests(method, path);
const store = (page, pick) => page.evaluate(`(${pick})(window.__ulmaroTest.store.getState())`);

describe("profile and appearance", () => {
  it("saves name, bio and status, then tells the others the new status at once", () =>
    signedIn(async ({ page }) => {
      await openSettings(page);
      const form = page.getByTestId("profile-page");
      await form.getByRole("heading", { name: "个人资料" }).waitFor();
      await until(async () => (await form.getByLabel("用户名").inputValue()) === "alice", "the name from the session");
      await form.getByLabel("用户名").fill("alice 二号");
      await form.getByLabel("个人简介").fill("<b>你好</b>");
      await form.getByRole("button", { name: "忙碌" }).click();
      // The status is the store's at once, before any save.
      assert.equal(await store(page, (s) => s.userStatus), "busy");
      assert.equal(await form.getByTestId("profile-status-dot").getAttribute("data-status"), "busy");
      await form.getByRole("button", { name: "保存更改" }).click();
      await form.getByText("保存成功 ✓").waitFor();

      const put = (await requests("PUT", "/api/users/100001/profile")).at(-1);
      assert.deepEqual(put.body, { username: "alice 二号", status: "busy", bio: "<b>你好</b>" });
      const beats = await requests("POST", "/api/online-status/heartbeat");
      const after = beats.filter((b) => b.seq > put.seq);
      assert.deepEqual(after[0]?.body, { user_id: "100001", status: "busy" }, "the first heartbeat after the save");
      assert.equal(await store(page, (s) => s.serverUser.username), "alice 二号");

      // Shown again, the page reads the saved bio and status back from the service.
      await page.locator("[data-section]", { hasText: "外观" }).click();
      await page.locator("[data-section]", { hasText: "个人资料" }).click();
      await until(async () => (await form.getByLabel("个人简介").inputValue()) === "<b>你好</b>", "the saved bio");
    }));

  it("a chosen avatar goes to the service at once as given, and with the save as a path of the service", () =>
    signedIn(async ({ page }) => {
      await openSettings(page);
      const form = page.getByTestId("profile-page");
      await form.getByRole("button", { name: "更换头像" }).click();
      const picker = page.getByRole("dialog").filter({ hasText: "上传图片" });
      const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");
      await picker.locator('input[type="file"]').setInputFiles({ name: "me.png", mimeType: "image/png", buffer: png });
      await picker.getByText("预览").waitFor();
      await picker.getByRole("button", { name: "确定" }).click();
      await form.getByText("新头像已选择，点击保存生效").waitFor();
      const first = await until(async () => (await requests("PUT", "/api/users/100001/avatar")).at(0), "the immediate avatar update");
      assert.match(first.body.avatar, new RegExp(`^${service.base}/uploads/avatars/\\d+-me\\.png$`));

      await form.getByRole("button", { name: "保存更改" }).click();
      await form.getByText("保存成功 ✓").waitFor();
      const second = (await requests("PUT", "/api/users/100001/avatar")).at(-1);
      assert.equal(second.body.avatar, first.body.avatar.slice(service.base.length));
      assert.equal(await store(page, (s) => s.serverUser.avatar), second.body.avatar);
      assert.equal(await form.getByText("新头像已选择，点击保存生效").count(), 0);
    }));

  it("title-bar colours are locked below the top title; at the top title a choice colours the bar", async () => {
    const colours = async (page) => {
      await openSettings(page, "外观");
      const section = page.getByTestId("title-bar-colours");
      await section.waitFor();
      return section;
    };
    await signedIn(async ({ page }) => {
      const section = await colours(page);
      await section.getByText("需要大宗师").waitFor();
      assert.equal(await section.getByRole("button", { name: "金" }).getAttribute("title"), "金（需要大宗师）");
      await section.getByRole("button", { name: "金" }).click({ force: true });
      assert.equal(await store(page, (s) => s.titleBarColor), null);
    });

    // 151250 is the whole of the first ten titles: the start of the top one.
    await signedIn(
      async ({ page }) => {
        await page.getByText("乌玛罗 · LV50 · 大宗师 👑").waitFor();
        const bar = page.getByTestId("title-bar");
        const section = await colours(page);
        await section.getByText("大宗师", { exact: true }).waitFor();
        await section.getByRole("button", { name: "金" }).click();
        assert.deepEqual(await store(page, (s) => s.titleBarColor), { start: "hsl(45, 90%, 55%)", end: "hsl(45, 90%, 45%)" });
        const gold = await page.evaluate(() => {
          const probe = document.createElement("span");
          probe.style.color = "hsl(45, 90%, 55%)";
          document.body.append(probe);
          return getComputedStyle(probe).color;
        });
        await until(
          async () => (await bar.evaluate((el) => getComputedStyle(el).backgroundImage)).startsWith(`linear-gradient(to right, ${gold} 0%`),
          "a gold title bar",
        );
        assert.equal(await section.getByRole("button", { name: "金" }).getAttribute("aria-pressed"), "true");
        // Red chosen over a stored colour is stored as such; "恢复默认" stores nothing again.
        await section.getByRole("button", { name: "默认红" }).click();
        assert.deepEqual(await store(page, (s) => s.titleBarColor), { start: "hsl(0, 80%, 60%)", end: "hsl(0, 80%, 45%)" });
        await section.getByRole("button", { name: "恢复默认" }).click();
        assert.equal(await store(page, (s) => s.titleBarColor), null);
        assert.equal(await section.getByRole("button", { name: "恢复默认" }).count(), 0);
      },
      {
        beforeSignIn: async () => {
          const login = await fetch(`${service.base}/api/auth/login`, {
            method: "POST",
            body: JSON.stringify({ login_type: "id", account: "100001", password: "alice-pass-1" }),
          }).then((r) => r.json());
          await fetch(`${service.base}/api/users/100001/xp`, {
            method: "PUT",
            headers: { Authorization: `Bearer ${login.token}` },
            body: JSON.stringify({ amount: 151250 }),
          });
        },
      },
    );
  });
});

describe("account security", () => {
  it("registers this machine, lists it as current without removal, and removes the other machine", () =>
    signedIn(async ({ page }) => {
      await openSettings(page, "账号设备");
      const account = page.getByTestId("account-section");
      await account.getByRole("heading", { name: "我的账号" }).waitFor();
      const register = await until(async () => (await requests("POST", "/api/users/100001/sessions")).at(0), "the registration");
      assert.deepEqual(register.body, { machine_hash: "test-machine-0001", os: "Linux", device_name: "test-host" });

      const cards = account.getByTestId("device-card");
      await until(async () => (await cards.count()) === 2, "two device cards");
      const current = cards.filter({ hasText: "test-host" });
      const other = cards.filter({ hasText: "other-host" });
      assert.equal(await current.getAttribute("data-current"), "true");
      await current.getByText("当前", { exact: true }).waitFor();
      assert.equal(await other.getByText("当前", { exact: true }).count(), 0);
      await other.getByText("Lenovo · ThinkPad X1").waitFor();
      await other.getByText("○ 离线").waitFor();
      await account.getByTestId("security-log").getByText("新设备验证").waitFor();
      await account.getByTestId("security-log").getByText("登录", { exact: true }).waitFor();

      // This machine: the card's button is disabled, its dialog offers no removal, its menu no delete item.
      await current.hover();
      assert.equal(await current.getByRole("button", { name: "删除" }).isDisabled(), true);
      await current.click();
      const info = page.getByTestId("device-info-dialog");
      await info.getByText("● 当前设备").waitFor();
      assert.equal(await info.getByRole("button", { name: "不可删除" }).isDisabled(), true);
      await info.getByRole("button", { name: "关闭", exact: true }).last().click();
      await current.click({ button: "right" });
      const menu = page.getByTestId("context-menu");
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["设备信息"]);
      await page.keyboard.press("Escape");

      // The other machine, from its card: the page's own confirmation, then the removal and a reload.
      await other.hover();
      await other.getByRole("button", { name: "删除" }).click();
      const box = page.getByTestId("device-removal");
      await box.getByText("确定要退出设备「other-host」的登录吗？ 该设备将无法再接收消息和访问你的账户。").waitFor();
      await box.getByRole("button", { name: "退出设备" }).click();
      await box.waitFor({ state: "detached" });
      const del = await requests("DELETE", "/api/users/100001/devices/s1000");
      assert.equal(del.length, 1);
      await until(async () => (await cards.count()) === 1, "one device card after the removal");
      assert.equal((await requests("DELETE")).filter((r) => r.path.includes("/devices/")).length, 1);
    }));

  it("a machine signed in twice (its registration's session never ended) is one card, the current one", () =>
    signedIn(
      async ({ page }) => {
        await openSettings(page, "账号设备");
        const account = page.getByTestId("account-section");
        await until(async () => (await requests("POST", "/api/users/100001/sessions")).length > 0, "the registration");
        const cards = account.getByTestId("device-card");
        // Every load of the list, before and after this machine's registration, shows it once.
        await until(async () => (await requests("GET", "/api/users/100001/devices")).length >= 2, "the reload");
        await cards.filter({ hasText: "other-host" }).waitFor();
        assert.deepEqual((await cards.allTextContents()).map((t) => /test-host|other-host|未知设备/.exec(t)?.[0]).sort(), [
          "other-host",
          "test-host",
        ]);
        assert.equal(await account.getByText("当前", { exact: true }).count(), 1);
      },
      {
        // As a registration leaves it: this machine's hash, no device name; signing out does not end it.
        beforeSignIn: () =>
          fetch(`${service.base}/api/auth/login`, {
            method: "POST",
            body: JSON.stringify({ login_type: "id", account: "100001", password: "alice-pass-1", machine_hash: "test-machine-0001" }),
          }),
      },
    ));

  it("changes the password: the rule first, the service's refusal shown, then the keyring holds the new one", () =>
    signedIn(async ({ page, mock }) => {
      await until(() => mock.keyring.get("credentials") === "alice-pass-1", "the remembered password");
      await openSettings(page, "账号设备");
      await page.getByRole("button", { name: "修改密码" }).click();
      const dialog = page.getByTestId("change-password-dialog");
      await dialog.getByTestId("code-target").getByText("138****0001").waitFor();

      // By code: a code is sent to the bound phone.
      await dialog.getByRole("button", { name: "发送验证码" }).click();
      await dialog.getByRole("button", { name: /^\d+s$/ }).waitFor();
      const sends = await service.control("state?part=verifications");
      assert.deepEqual(
        sends.map((s) => [s.target, s.verification_type]),
        [["13800000001", "phone"]],
      );
      await dialog.getByLabel("验证码").fill("12a3456");
      assert.equal(await dialog.getByLabel("验证码").inputValue(), "123456");
      await dialog.getByLabel("新密码", { exact: true }).fill("111111");
      await dialog.getByLabel("确认新密码").fill("111112");
      await dialog.getByText("两次输入的密码不一致").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "确认修改" }).isDisabled(), true);
      await dialog.getByLabel("确认新密码").fill("111111");
      await dialog.getByRole("button", { name: "确认修改" }).click();
      await dialog.getByRole("alert").filter({ hasText: "密码不能为重复的数字" }).waitFor();
      assert.equal((await requests("PUT", "/api/users/100001/password")).length, 0);

      // By the current password: a wrong one is the service's message, in the dialog.
      await dialog.getByRole("tab", { name: "原密码修改" }).click();
      assert.equal(await dialog.getByRole("alert").count(), 0, "switching clears the error");
      await dialog.getByLabel("当前密码").fill("wrong-pass");
      await dialog.getByLabel("新密码", { exact: true }).fill("new-pass-2");
      await dialog.getByLabel("确认新密码").fill("new-pass-2");
      await dialog.getByRole("button", { name: "确认修改" }).click();
      await dialog.getByRole("alert").filter({ hasText: "原密码错误" }).waitFor();
      await dialog.getByLabel("当前密码").fill("alice-pass-1");
      await dialog.getByRole("button", { name: "确认修改" }).click();
      await page.getByTestId("password-changed").getByText("修改成功").waitFor();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual((await requests("PUT", "/api/users/100001/password")).at(-1).body, {
        new_password: "new-pass-2",
        old_password: "alice-pass-1",
      });

      await until(() => mock.keyring.get("credentials") === "new-pass-2", "the new password in the keyring");
      assert.deepEqual(mock.configFiles.get("credentials"), { username: "100001", remember: true });

      // Reopened, the dialog is empty again.
      await page.getByRole("button", { name: "修改密码" }).click();
      await dialog.getByRole("tab", { name: "原密码修改" }).click();
      assert.deepEqual(await dialog.locator('input[type="password"]').evaluateAll((els) => els.map((e) => e.value)), ["", "", ""]);
    }));

  it("binds a phone: ten digits cannot be sent a code, eleven can; a wrong code is refused, the right one binds", () =>
    signedIn(async ({ page }) => {
      await openSettings(page, "账号设备");
      const row = page.getByTestId("phone-row");
      await row.getByText("已绑定: 13800000001").waitFor();
      await row.getByRole("button", { name: "修改" }).click();
      const dialog = page.getByTestId("bind-contact-dialog");
      const send = dialog.getByRole("button", { name: "获取验证码" });
      await dialog.getByPlaceholder("请输入手机号").fill("1390000001");
      assert.equal(await send.isDisabled(), true);
      await dialog.getByPlaceholder("请输入手机号").fill("139000000112");
      assert.equal(await dialog.getByPlaceholder("请输入手机号").inputValue(), "13900000011", "at most 11 characters");
      await send.click();
      await dialog.getByRole("button", { name: /^\d+s$/ }).waitFor();
      const sends = await service.control("state?part=verifications");
      assert.deepEqual(
        sends.map((s) => [s.target, s.verification_type]),
        [["13900000011", "phone"]],
      );

      // Closed and opened again: the fields are empty, the countdown runs on.
      await dialog.getByRole("button", { name: "取消" }).click();
      await row.getByRole("button", { name: "修改" }).click();
      assert.equal(await dialog.getByPlaceholder("请输入手机号").inputValue(), "");
      await dialog.getByRole("button", { name: /^\d+s$/ }).waitFor();

      await dialog.getByPlaceholder("请输入手机号").fill("13900000011");
      await dialog.getByPlaceholder("6位验证码").fill("654321");
      await dialog.getByRole("button", { name: "绑定", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "验证码错误" }).waitFor();
      await dialog.getByPlaceholder("6位验证码").fill("123456");
      await dialog.getByRole("button", { name: "绑定", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual((await requests("PUT", "/api/users/100001/phone")).at(-1).body, { phone: "13900000011", code: "123456" });
      await row.getByText("已绑定: 13900000011").waitFor();
    }));

  it("deletes the account only after two confirmations; a refusal keeps the user signed in", () =>
    signedIn(async ({ page }) => {
      await openSettings(page, "账号设备");
      const account = page.getByTestId("account-section");
      const confirm = page.getByTestId("confirm-dialog");
      const deletes = async () => (await requests("DELETE", "/api/users/100001/account")).length;

      // The second question declined: nothing is sent.
      await account.getByRole("button", { name: "注销账号" }).click();
      await confirm.getByText("确定要注销账号吗？此操作不可逆！").waitFor();
      await confirm.getByRole("button", { name: "注销", exact: true }).click();
      await confirm.getByText("再次确认：所有数据将被永久删除！").waitFor();
      await confirm.getByRole("button", { name: "取消" }).click();
      await confirm.waitFor({ state: "detached" });
      assert.equal(await deletes(), 0);

      // The service refuses: a toast, still signed in.
      await service.control("fault", { method: "DELETE", path_regex: "/account$", status: 500, body: { message: "boom" } });
      await account.getByRole("button", { name: "注销账号" }).click();
      await confirm.getByRole("button", { name: "注销", exact: true }).click();
      await confirm.getByRole("button", { name: "确认删除" }).click();
      await page.getByText("注销账号失败").waitFor();
      assert.equal(await store(page, (s) => s.serverUser?.id), "100001");

      await account.getByRole("button", { name: "注销账号" }).click();
      await confirm.getByRole("button", { name: "注销", exact: true }).click();
      await confirm.getByRole("button", { name: "确认删除" }).click();
      await page.getByTestId("login-form").waitFor();
      assert.equal(await deletes(), 2);
      assert.equal(await page.getByTestId("settings-modal").count(), 0);
    }));
});
