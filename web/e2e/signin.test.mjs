import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { withApp as withPages } from "./harness/launch.mjs";
import { asUser, startCommunity } from "./harness/community.mjs";
import { inSight, settled } from "./harness/boxes.mjs";
import { until } from "./harness/wait.mjs";

let service;
before(async () => {
  service = await startCommunity();
});
after(() => service?.stop());

/** Opens the pages against the stand-in (reset first), or against `apiUrl`; `native` overrides the mock. */
async function withApp(body, { apiUrl = service.base, native } = {}) {
  await service.control("reset", {});
  await withPages({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl }) }, native }, async (app) => {
    await app.open("/");
    await body(app);
  });
}

const lastLogin = async () => (await service.requests("POST", "/api/auth/login")).at(-1).body;

async function signIn(page, account, password) {
  await page.getByPlaceholder("请输入ID号、邮箱或手机号").fill(account);
  await page.getByPlaceholder("请输入密码").fill(password);
  await page.getByRole("button", { name: "登录", exact: true }).click();
}

async function signOut(app) {
  await app.page.evaluate(() => window.__ulmaroTest.store.getState().setUserSettingsOpen(true));
  await app.page.getByRole("button", { name: "退出登录" }).click();
  await app.page.getByTestId("login-form").waitFor();
}

async function pasteCode(page, text) {
  await page.getByLabel("验证码第1位").evaluate((el, t) => {
    const data = new DataTransfer();
    data.setData("text/plain", t);
    el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

describe("sign-in against the stand-in service", () => {
  it("signs in by id with the device identity, shows the level, and remembers the account", () =>
    withApp(async (app) => {
      const { page, mock } = app;
      // The console line start-up measurements wait for comes once the form is on screen, and not while
      // signed in.
      const shownLines = () => app.logs.filter((l) => l === "[Login] Sign-in form shown").length;
      for (let i = 0; i < 1500 && shownLines() === 0; i++) await new Promise((r) => setTimeout(r, 20));
      assert.equal(shownLines(), 1);
      assert.ok(await page.getByPlaceholder("请输入密码").isVisible());
      await signIn(page, "100001", "alice-pass-1");
      await page.getByTestId("login-form").waitFor({ state: "detached" });
      assert.equal(shownLines(), 1);
      await page.getByText("乌玛罗 · LV0 · 新手 🌱").waitFor();
      await page.getByText("0/5", { exact: true }).waitFor();
      assert.deepEqual(await lastLogin(), {
        login_type: "id",
        account: "100001",
        password: "alice-pass-1",
        machine_hash: "test-machine-0001",
        device_name: "test-host",
        device_os: "Linux",
      });
      // The account in the file, the password only in the keyring.
      for (let i = 0; i < 50 && !mock.keyring.has("credentials"); i++) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(mock.configFiles.get("credentials"), { username: "100001", remember: true });
      assert.equal(mock.keyring.get("credentials"), "alice-pass-1");
      assert.ok(mock.calls.some((c) => c.name === "restrict_config_file" && c.args.key === "credentials"));
      // The lists follow the session.
      await page.waitForFunction(
        () =>
          window.__ulmaroTest.store
            .getState()
            .servers.map((s) => s.id)
            .join() === "c1001",
      );

      // The next start fills the form from them.
      await app.open("/");
      await page.waitForFunction(() => document.querySelector('input[placeholder="请输入密码"]')?.value === "alice-pass-1");
      assert.equal(await page.getByPlaceholder("请输入ID号、邮箱或手机号").inputValue(), "100001");

      // How the account text is read.
      for (const [account, type] of [
        ["a@b", "email"],
        ["10012345678", "phone"],
      ]) {
        await signIn(page, account, "x-pass-1");
        await page.getByRole("alert").filter({ hasText: "账号或密码错误" }).waitFor();
        assert.equal((await lastLogin()).login_type, type);
      }

      // A sign-in by phone code forgets the remembered login; the next start shows an empty form.
      await page.getByRole("tab", { name: "手机" }).click();
      await page.getByPlaceholder("请输入手机号").fill("13800000001");
      await page.getByRole("button", { name: "获取验证码" }).click();
      await page.getByRole("button", { name: "60s" }).waitFor();
      await page.getByPlaceholder("请输入验证码").fill("123456");
      await page.getByRole("button", { name: "登录", exact: true }).click();
      await page.getByTestId("login-form").waitFor({ state: "detached" });
      assert.deepEqual(await lastLogin(), {
        login_type: "phone",
        account: "13800000001",
        code: "123456",
        machine_hash: "test-machine-0001",
        device_name: "test-host",
        device_os: "Linux",
      });
      for (let i = 0; i < 50 && mock.keyring.has("credentials"); i++) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(mock.configFiles.get("credentials"), {});
      assert.equal(mock.keyring.has("credentials"), false);
      await app.open("/");
      await page.getByTestId("login-form").waitFor();
      assert.equal(await page.getByPlaceholder("请输入ID号、邮箱或手机号").inputValue(), "");
      assert.equal(await page.getByRole("switch").isChecked(), true);
    }));

  it("verifies a new device: three wrong codes end it, a pasted code signs in; registration", () =>
    withApp(async (app) => {
      const { page } = app;
      await signIn(page, "100003", "carol-pass-1");
      await page.getByText("新设备登录验证").waitFor();
      await page.getByText("剩余 3 次机会").waitFor();
      await pasteCode(page, "000000");
      await page.getByText("剩余 2 次机会").waitFor();
      await pasteCode(page, "000000");
      await page.getByText("剩余 1 次机会").waitFor();
      await pasteCode(page, "000000");
      await page.getByText("验证尝试次数过多，请重新登录").waitFor();
      await page.getByTestId("device-verify").waitFor({ state: "detached", timeout: 5000 });
      await page.getByText("欢迎回来").waitFor();

      await page.getByRole("button", { name: "登录", exact: true }).click();
      await page.getByText("新设备登录验证").waitFor();
      await pasteCode(page, "a1b2c3d4e5f6");
      await page.getByText("验证成功，正在登录...").waitFor();
      await page.getByTestId("login-form").waitFor({ state: "detached" });
      const verify = (await service.requests("POST", "/api/auth/verify-device")).at(-1).body;
      assert.equal(verify.code, "123456");
      assert.equal(verify.method, "phone");

      // Registration with a code, a password and an invite code.
      await signOut(app);
      await page.getByRole("button", { name: "立即注册" }).click();
      const dialog = page.getByTestId("register-dialog");
      await dialog.getByPlaceholder("请输入手机号").fill("13900000009");
      await dialog.getByRole("button", { name: "获取验证码" }).click();
      await dialog.getByRole("button", { name: "60s后重发" }).waitFor();
      await dialog.getByPlaceholder("请输入6位验证码").fill("123456");
      await dialog.getByPlaceholder("至少6位密码").fill("123456");
      await dialog.getByPlaceholder("再次输入密码").fill("123456");
      await dialog.getByPlaceholder("请输入邀请码").fill("abc12");
      await dialog.getByRole("button", { name: "注册", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "密码不能为连续的数字" }).waitFor();
      await dialog.getByPlaceholder("至少6位密码").fill("135246");
      await dialog.getByPlaceholder("再次输入密码").fill("135246");
      await dialog.getByRole("button", { name: "注册", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "邀请码格式不正确" }).waitFor();
      await dialog.getByPlaceholder("请输入邀请码").fill("abc123");
      await dialog.getByText("邀请码有效").waitFor();
      await dialog.getByRole("button", { name: "注册", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByTestId("login-form").waitFor({ state: "detached" });
      const reg = (await service.requests("POST", "/api/auth/register")).at(-1).body;
      assert.deepEqual(reg, {
        phone: "13900000009",
        password: "135246",
        code: "123456",
        invite_code: "ABC123",
        machine_hash: "test-machine-0001",
      });
    }));

  it("a code typed box by box moves on at each digit, passes over a letter and signs in at the last", () =>
    withApp(async (app) => {
      const { page } = app;
      await signIn(page, "100003", "carol-pass-1");
      await page.getByText("新设备登录验证").waitFor();
      const boxes = () =>
        page
          .getByTestId("code-boxes")
          .locator("input")
          .evaluateAll((els) => els.map((el) => el.value));
      await page.getByLabel("验证码第1位").click();
      await page.keyboard.type("12a3");
      assert.deepEqual(await boxes(), ["1", "2", "3", "", "", ""]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "验证码第4位");
      await page.keyboard.type("456");
      await page.getByText("验证成功，正在登录...").waitFor();
      await page.getByTestId("login-form").waitFor({ state: "detached" });
      assert.equal((await service.requests("POST", "/api/auth/verify-device")).at(-1).body.code, "123456");
    }));
});

/**
 * The screen's card in the box that scrolls it (the page itself where no inner box scrolls): its top at
 * scroll 0, its bottom scrolled to the end, the strip's bottom, and every element of the card found at
 * the strip's points (behind it too) at three scroll positions. A field there would be hidden by the
 * strip, and a click on it would move the window instead.
 */
async function measure(page, screen) {
  return page.getByTestId(screen).evaluate(async (root) => {
    const card = root.querySelector('[data-testid="screen-card"]');
    const strip = root.querySelector('[data-testid="drag-strip"]');
    let box = card.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    box ??= document.scrollingElement;
    const scrollTo = (top) => {
      box.scrollTop = top;
      return new Promise(requestAnimationFrame);
    };
    const underStrip = [];
    for (const top of [0, box.scrollHeight / 2, box.scrollHeight]) {
      await scrollTo(top);
      const { left, right } = card.getBoundingClientRect();
      for (let x = left + 8; x < right; x += 40)
        for (const y of [2, 20, strip.getBoundingClientRect().bottom - 2])
          for (const el of document.elementsFromPoint(x, y)) if (card.contains(el)) underStrip.push(`${el.tagName} at ${x},${y} scrolled to ${top}`);
    }
    const bottom = card.getBoundingClientRect().bottom;
    await scrollTo(0);
    return { top: card.getBoundingClientRect().top, bottom, strip: strip.getBoundingClientRect().bottom, underStrip };
  });
}

describe("one window, two accounts in turn", () => {
  // Everything bob leaves behind that dave, signing in after him, has no share in.
  const BOBS = ["c1002", "c1003", "g2001", "g3001", "99100001100002", "1000019501", "alice 的群", "carol-greets-bob", "bob-draft"];
  const leftOfBob = (text) => BOBS.filter((marker) => text.includes(marker));

  it("after bob signs out, dave sees nothing of his and his own level", async () => {
    await service.control("reset", { fixture: "screens" });
    await asUser(service, "100003", "POST", "/api/friend-requests", { to_user_id: "100002", message: "carol-greets-bob" });
    // bob's history with alice answers only after he has signed out: what it holds must not reach dave.
    const late = { id: "1000019501-late", senderId: "100001", senderName: "alice", senderType: "user", content: "bob-late", timestamp: Date.now() };
    await service.control("fault", {
      method: "GET",
      path_regex: "^/api/messages/sync$",
      query_regex: "(^|&)channel_id=99100001100002(&|$)",
      status: 200,
      body: { messages: [late], has_more: false },
      delay_ms: 20_000,
    });
    await withPages({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } }, async (app) => {
      const { page } = app;
      const state = () => page.evaluate(() => JSON.stringify(window.__ulmaroTest.store.getState()) + localStorage.getItem("corvel-state"));
      await app.open("/");
      await signIn(page, "100002", "bob-pass-1");
      await page.getByTestId("title-bar-level").getByText("乌玛罗 · LV2 · 新手 🌱").waitFor();
      const bell = page.getByTestId("notification-bell");
      await bell.getByTestId("bell-badge").getByText("1", { exact: true }).waitFor();
      await bell.getByTitle("通知").click();
      await page.getByTestId("notification-panel").getByText("carol-greets-bob").waitFor();
      await bell.getByTitle("通知").click();
      // A channel only bob shares with alice, with its members shown and a draft in the composer.
      await page.getByTestId("rail-c1003").click();
      await page.getByTestId("member-sidebar").getByText("alice").waitFor();
      await page.getByTestId("editor").click();
      await page.keyboard.type("bob-draft");
      await page.waitForFunction(() => Object.values(window.__ulmaroTest.store.getState().drafts).includes("bob-draft"));
      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").getByText("alice 的群").waitFor();
      assert.deepEqual(leftOfBob(await state()), BOBS, "the scene holds every marker");

      await page.getByTestId("sidebar-user").click({ button: "right" });
      await page.getByRole("menuitem", { name: "退出登录" }).click();
      await page.getByTestId("login-form").waitFor();
      assert.deepEqual(leftOfBob(await state()), [], "signed out");

      await signIn(page, "100004", "dave-pass-1");
      await page.getByTestId("title-bar-level").getByText("乌玛罗 · LV0 · 新手 🌱").waitFor();
      await page.getByTestId("title-bar-level").getByText("0/5", { exact: true }).waitFor();
      await page.getByTestId("rail-c1001").waitFor();
      await page.getByTestId("header-title").getByText("综合").waitFor();
      await page.getByTestId("member-sidebar").getByText("dave").waitFor();
      // The service's lists and dave's notification poll have all answered by now.
      // The late answer has come and the page has done with it, one way or the other.
      await until("bob's late history", async () => (await service.requests("GET", "/api/messages/sync")).some((r) => r.fault));
      await until(
        "the page to take the late answer",
        async () => app.logs.some((l) => l.includes("answered after its session ended")) || leftOfBob(await state()).length > 0,
      );
      const polled = (await service.requests("GET", "/api/notifications/100004")).length;
      assert.ok(polled >= 1);
      assert.equal(await page.getByTestId("bell-badge").count(), 0);
      await page.getByTestId("notification-bell").getByTitle("通知").click();
      assert.equal(await page.getByTestId("notification-panel").getByText("carol-greets-bob").count(), 0);
      assert.equal(await page.getByTestId("editor").innerText(), "");
      assert.deepEqual(leftOfBob(await state()), []);
      assert.deepEqual(leftOfBob(await page.locator("body").innerText()), []);
    });
  });
});

describe("the full-window screens at 1120 x 600", () => {
  it("every card, with and without its error banner, lies below the drag strip and can be scrolled to its end", () =>
    withApp(async (app) => {
      const { page } = app;
      const cases = [
        ["login-form", "sign-in", async () => {}],
        [
          "login-form",
          "sign-in with its error banner",
          async () => {
            await page.getByRole("button", { name: "登录", exact: true }).click();
            await page.getByRole("alert").filter({ hasText: "请输入账户和密码" }).waitFor();
          },
        ],
        [
          "register-dialog",
          "registration",
          async () => {
            await page.getByRole("button", { name: "立即注册" }).click();
          },
        ],
        [
          "register-dialog",
          "registration with its error banner",
          async () => {
            await page.getByTestId("register-dialog").getByRole("button", { name: "注册", exact: true }).click();
            await page.getByRole("alert").filter({ hasText: "请输入手机号" }).waitFor();
          },
        ],
      ];
      for (const [screen, name, setUp] of cases) {
        await setUp();
        await page.getByTestId(screen).waitFor();
        const { underStrip, ...b } = await measure(page, screen);
        assert.equal(b.strip, 40, name);
        assert.ok(b.top >= b.strip, `${name}: the card's top is under the strip: ${JSON.stringify(b)}`);
        assert.ok(b.bottom <= 600 - 8, `${name}: the card's end is off the window or on its edge: ${JSON.stringify(b)}`);
        assert.deepEqual(underStrip, [], name);
      }

      // Scrolled to its end, the registration card's fields take clicks; none of them moves the window.
      await page.getByText("立即登录").scrollIntoViewIfNeeded();
      const drags = () => app.mock.calls.filter((c) => c.name === "window.startDragging").length;
      const before = drags();
      for (const placeholder of ["请输入手机号", "至少6位密码", "请输入邀请码"]) await page.getByPlaceholder(placeholder).click();
      assert.equal(drags(), before);
      await page.getByTestId("drag-strip").click({ position: { x: 500, y: 20 } });
      for (let i = 0; i < 50 && drags() === before; i++) await new Promise((r) => setTimeout(r, 20));
      assert.equal(drags(), before + 1);
    }));
});

describe("the service address", () => {
  it("a gateway file written by hand takes effect at the first start after it, with the sign-in form drawn once", async () => {
    await service.control("reset", {});
    // No address stored by the pages: they start on the built-in one, which never resolves here.
    await withPages(
      { native: { commands: { read_corvel_config: ({ key }) => (key === "gateway" ? { apiUrl: service.base } : {}) } } },
      async (app) => {
        const { page } = app;
        let loads = 0;
        page.on("load", () => loads++);
        await app.open("/");
        // The pages load a second time, now on the file's address, and only that once.
        await until("the second load", () => loads >= 2);
        await page.getByTestId("login-form").waitFor();
        await signIn(page, "100001", "alice-pass-1");
        await page.getByTestId("login-form").waitFor({ state: "detached" });
        assert.equal((await service.requests("POST", "/api/auth/login")).length, 1);
        assert.equal(loads, 2);
        // The first load drew nothing: the form appeared once, on the file's address.
        assert.equal(app.logs.filter((l) => l === "[Login] Sign-in form shown").length, 1, app.logs.join("\n"));
      },
    );
  });
});

describe("the start size, 1120 x 600, without scrolling", () => {
  it("sign-in and registration show their whole card and their primary button, also with an error banner", () =>
    withApp(async (app) => {
      const { page } = app;
      const cases = [
        ["login-form", "登录", "sign-in", async () => {}],
        [
          "login-form",
          "登录",
          "sign-in with its error banner",
          async () => {
            await page.getByRole("button", { name: "登录", exact: true }).click();
            await page.getByRole("alert").filter({ hasText: "请输入账户和密码" }).waitFor();
          },
        ],
        [
          "register-dialog",
          "注册",
          "registration",
          async () => {
            await page.getByRole("button", { name: "立即注册" }).click();
          },
        ],
        [
          "register-dialog",
          "注册",
          "registration with its error banner",
          async () => {
            await page.getByTestId("register-dialog").getByRole("button", { name: "注册", exact: true }).click();
            await page.getByRole("alert").filter({ hasText: "请输入手机号" }).waitFor();
          },
        ],
      ];
      for (const [screen, primary, name, setUp] of cases) {
        await setUp();
        const root = page.getByTestId(screen);
        await settled(root);
        const scroll = await root.getByTestId("screen-scroll").evaluate((el) => [el.scrollTop, el.scrollHeight - el.clientHeight]);
        assert.deepEqual(scroll, [0, 0], `${name}: nothing to scroll`);
        assert.ok(await inSight(root.getByTestId("screen-card"), 40), `${name}: the card`);
        assert.ok(await inSight(root.getByRole("button", { name: primary, exact: true }), 40), `${name}: ${primary}`);
      }
    }));
});

describe("errors on the sign-in screens", () => {
  it("a new code request clears the error that stood before it, on both screens", () =>
    withApp(async (app) => {
      const { page } = app;
      await page.getByRole("tab", { name: "手机" }).click();
      await page.getByPlaceholder("请输入手机号").fill("13800009999");
      await page.getByRole("button", { name: "获取验证码" }).click();
      await page.getByRole("alert").filter({ hasText: "您的手机号还未注册，请先注册" }).waitFor();
      await page.getByPlaceholder("请输入手机号").fill("13800000001");
      await page.getByRole("button", { name: "获取验证码" }).click();
      await page.getByRole("button", { name: "60s" }).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);

      await page.getByRole("button", { name: "立即注册" }).click();
      const dialog = page.getByTestId("register-dialog");
      await dialog.getByRole("button", { name: "注册", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "请输入手机号" }).waitFor();
      await dialog.getByPlaceholder("请输入手机号").fill("13900000009");
      await dialog.getByRole("button", { name: "获取验证码" }).click();
      await dialog.getByRole("button", { name: "60s后重发" }).waitFor();
      assert.equal(await dialog.getByRole("alert").count(), 0);
    }));

  it("a service that cannot be reached is reported in Chinese; the service's own refusals pass through", async () => {
    // Nothing listens on a stopped stand-in's port, so every request fails before any answer.
    const gone = await startCommunity();
    await gone.stop();
    await withApp(
      async ({ page }) => {
        await signIn(page, "100001", "alice-pass-1");
        await page.getByRole("alert").filter({ hasText: "网络连接失败，请检查网络后重试" }).waitFor();
        await page.getByRole("tab", { name: "手机" }).click();
        await page.getByPlaceholder("请输入手机号").fill("13800000001");
        await page.getByRole("button", { name: "获取验证码" }).click();
        // The earlier banner is cleared when the request starts, so this one is the code request's own.
        await page.getByRole("alert").filter({ hasText: "网络连接失败，请检查网络后重试" }).waitFor();
        assert.equal(await page.getByRole("button", { name: "获取验证码" }).isEnabled(), true);
      },
      { apiUrl: gone.base },
    );
    await withApp(async ({ page }) => {
      await signIn(page, "100001", "wrong-pass");
      await page.getByRole("alert").filter({ hasText: "账号或密码错误" }).waitFor();
    });
  });

  it("a password the keyring refused is reported; the account is still remembered", () =>
    withApp(
      async ({ page, mock }) => {
        await signIn(page, "100001", "alice-pass-1");
        await page.getByTestId("login-form").waitFor({ state: "detached" });
        await page.getByText("密码未能保存到系统钥匙环，下次登录需重新输入").waitFor();
        assert.deepEqual(mock.configFiles.get("credentials"), { username: "100001", remember: true });
      },
      {
        native: {
          commands: {
            keyring_store_secret: () => {
              throw "钥匙环不可用: Cannot create an item in a locked collection";
            },
          },
        },
      },
    ));
});
