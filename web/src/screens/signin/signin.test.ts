import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type Handler } from "../../testing";
import { verifyFailure } from "./DeviceVerifyDialog";
import { loginType, validatePassword } from "./validatePassword";

describe("validatePassword", () => {
  it.each([
    ["12345", "密码长度至少6位"],
    ["a".repeat(21), "密码长度不能超过20位"],
    ["111111", "密码不能为重复的数字"],
    ["123456", "密码不能为连续的数字"],
    ["654321", "密码不能为连续的数字"],
    ["135246", null],
    ["abcdef", null],
    ["aaaaaa", null],
    ["1234567890", null], // "0" does not follow "9"
    ["a".repeat(20), null],
  ])("%s → %s", (password, expected) => {
    expect(validatePassword(password)).toBe(expected);
  });
});

describe("loginType", () => {
  it.each([
    ["a@b", "email"],
    ["10012345678", "phone"],
    ["12012345678", "phone"],
    ["1001234567", "id"],
    ["100001", "id"],
    ["20012345678", "id"],
  ])("%s is sent as %s", (account, type) => {
    expect(loginType(account)).toBe(type);
  });
});

describe("verifyFailure", () => {
  it.each([
    ["验证已过期，请重新登录", { text: "验证超时，请重新登录", close: true }],
    ["验证超时", { text: "验证超时，请重新登录", close: true }],
    ["验证码已作废", { text: "验证尝试次数过多，请重新登录", close: true }],
    ["尝试次数过多", { text: "验证尝试次数过多，请重新登录", close: true }],
    ["验证码错误，剩余 2 次", { text: "验证码错误，剩余 2 次", close: false, attemptsLeft: 2 }],
    ["验证码错误，剩余0次", { text: "验证尝试次数过多，请重新登录", close: true }],
    ["验证码错误", { text: "验证码错误", close: false }],
  ])("%s", (message, outcome) => {
    expect(verifyFailure(message)).toEqual(outcome);
  });
});

// ---- the remembered sign-in ----

function nativeWith(files: Record<string, unknown>, keyring: Map<string, string> | null) {
  const table: Record<string, Handler> = {
    read_corvel_config: ({ key }) => files[key as string] ?? {},
    write_corvel_config: ({ key, value }) => {
      files[key as string] = value;
      return "ok";
    },
    restrict_config_file: () => "ok",
    keyring_store_secret: ({ key, secret }) => {
      if (!keyring) throw "钥匙环不可用: The name org.freedesktop.secrets was not provided by any .service files";
      if (secret === "") keyring.delete(key as string);
      else keyring.set(key as string, secret as string);
      return "ok";
    },
    keyring_read_secret: ({ key }) => {
      if (!keyring) throw "钥匙环不可用: no service";
      return keyring.get(key as string) ?? null;
    },
  };
  return installMockBridge(table);
}

describe("remembered sign-in", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => removeMockBridge());

  it("keeps the password in the keyring and only the account in the file", async () => {
    const { saveRememberedLogin, loadRememberedLogin } = await import("./credentialActions");
    const files: Record<string, unknown> = {};
    const keyring = new Map<string, string>();
    const mock = nativeWith(files, keyring);
    await expect(saveRememberedLogin({ username: "100001", password: "alice-pass-1" })).resolves.toBe(true);
    expect(files.credentials).toEqual({ username: "100001", remember: true });
    expect(mock.calls.some((c) => c.name === "restrict_config_file" && c.args.key === "credentials")).toBe(true);
    expect(keyring.get("credentials")).toBe("alice-pass-1");
    await expect(loadRememberedLogin()).resolves.toEqual({ username: "100001", password: "alice-pass-1", remember: true });

    // Signing in by phone code or without remember forgets both.
    await expect(saveRememberedLogin(null)).resolves.toBe(true);
    expect(files.credentials).toEqual({});
    expect(keyring.size).toBe(0);
    await expect(loadRememberedLogin()).resolves.toEqual({ username: "", password: "", remember: undefined });
  });

  it("remembers the account only where no keyring service runs, and says the password was not kept", async () => {
    const { saveRememberedLogin, loadRememberedLogin } = await import("./credentialActions");
    const files: Record<string, unknown> = {};
    nativeWith(files, null);
    await expect(saveRememberedLogin({ username: "a@b", password: "secret-1" })).resolves.toBe(false);
    expect(files.credentials).toEqual({ username: "a@b", remember: true });
    expect(JSON.stringify(files)).not.toContain("secret-1");
    await expect(loadRememberedLogin()).resolves.toEqual({ username: "a@b", password: "", remember: true });
  });

  it.each([
    ["with a keyring", true],
    ["without a keyring", false],
  ])("moves a password left in the file by an older version once (%s)", async (_name, withKeyring) => {
    const { loadRememberedLogin } = await import("./credentialActions");
    const files: Record<string, unknown> = { credentials: { username: "100001", password: "old-pass", remember: true } };
    const keyring = withKeyring ? new Map<string, string>() : null;
    const mock = nativeWith(files, keyring);
    await expect(loadRememberedLogin()).resolves.toEqual({ username: "100001", password: "old-pass", remember: true });
    expect(files.credentials).toEqual({ username: "100001", remember: true });
    if (keyring) expect(keyring.get("credentials")).toBe("old-pass");

    const storesBefore = mock.calls.filter((c) => c.name === "keyring_store_secret").length;
    await expect(loadRememberedLogin()).resolves.toEqual({
      username: "100001",
      password: withKeyring ? "old-pass" : "",
      remember: true,
    });
    expect(mock.calls.filter((c) => c.name === "keyring_store_secret").length).toBe(storesBefore);
  });

  it.each([
    ["remembered", { username: "100001", remember: true }, "new-pass-2", { username: "100001", remember: true }],
    ["not remembered", {}, undefined, {}],
    ["remember switched off", { username: "100001", remember: false }, undefined, { username: "100001", remember: false }],
    // The older version's password must not come back over the new one at the next start.
    [
      "remembered by an older version",
      { username: "100001", password: "old-pass", remember: true },
      "new-pass-2",
      { username: "100001", remember: true },
    ],
  ])("after a password change (%s) the keyring holds only what the next start may fill in", async (_n, file, secret, fileAfter) => {
    const { rememberChangedPassword, loadRememberedLogin } = await import("./credentialActions");
    const files: Record<string, unknown> = { credentials: file };
    const keyring = new Map<string, string>();
    nativeWith(files, keyring);
    await expect(rememberChangedPassword("new-pass-2")).resolves.toBe(true);
    expect(keyring.get("credentials")).toBe(secret);
    expect(files.credentials).toEqual(fileAfter);
    if (secret) await expect(loadRememberedLogin()).resolves.toMatchObject({ password: secret });
  });

  it("says so when the keyring refuses the changed password of a remembered sign-in", async () => {
    const { rememberChangedPassword } = await import("./credentialActions");
    const files: Record<string, unknown> = { credentials: { username: "100001", remember: true } };
    nativeWith(files, null);
    await expect(rememberChangedPassword("new-pass-2")).resolves.toBe(false);
    expect(JSON.stringify(files)).not.toContain("new-pass-2");
  });
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
