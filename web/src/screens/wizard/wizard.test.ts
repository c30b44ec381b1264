import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { checkConfigured } from "./wizardActions";

afterEach(() => removeMockBridge());

const UNREADABLE = "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 3 列）。请修正该文件后重试";
const refuse = (text: string) => () => {
  throw text;
};

describe("first-start check of the wizard", () => {
  it.each([
    // [token answer, provider answer, configured, problem shown, provider asked]
    [() => "(未检测到)", () => true, false, null, false],
    [refuse(UNREADABLE), () => true, false, UNREADABLE, false],
    [() => "tok", () => true, true, null, true],
    [() => "tok", () => false, false, null, true],
    [() => "tok", refuse(UNREADABLE), false, UNREADABLE, true],
  ])("decides from the token and the provider, and keeps the native side's reason (%#)", async (token, provider, configured, problem, asked) => {
    const mock = installMockBridge({ get_openclaw_token: token, has_ai_provider: provider });
    await expect(checkConfigured()).resolves.toEqual({ configured, problem });
    expect(mock.calls.some((c) => c.name === "has_ai_provider")).toBe(asked);
  });
});
