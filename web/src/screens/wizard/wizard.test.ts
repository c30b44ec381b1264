import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { awaitReadable, checkConfigured, unreadableText } from "./wizardActions";

afterEach(() => removeMockBridge());

const UNREADABLE = "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 3 列）。请修正该文件后重试";
const refuse = (text: string) => () => {
  throw text;
};

describe("first-start check of the wizard", () => {
  it.each([
    // [token answer, provider answer, what the wizard finds, provider asked]
    [() => "(未检测到)", () => true, { state: "missing" }, false],
    [() => "", () => true, { state: "missing" }, false],
    [refuse(UNREADABLE), () => true, { state: "unreadable", problem: UNREADABLE }, false],
    [() => "tok", () => true, { state: "configured" }, true],
    [() => "tok", () => false, { state: "missing" }, true],
    [() => "tok", refuse(UNREADABLE), { state: "unreadable", problem: UNREADABLE }, true],
  ])("tells a configured gateway, a missing part and an unreadable file apart (%#)", async (token, provider, found, asked) => {
    const mock = installMockBridge({ get_openclaw_token: token, has_ai_provider: provider });
    await expect(checkConfigured()).resolves.toEqual(found);
    expect(mock.calls.some((c) => c.name === "has_ai_provider")).toBe(asked);
  });

  it.each([
    [UNREADABLE, "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 3 列）"],
    [
      "配置文件 /a/openclaw.json 含有乌玛罗无法原样保留的内容（第 2 行第 8 列：Infinity 或 NaN）。Gateway 可以读取该文件，但乌玛罗不会改写它；请改写该处后重试",
      "配置文件 /a/openclaw.json 含有乌玛罗无法原样保留的内容（第 2 行第 8 列：Infinity 或 NaN）。Gateway 可以读取该文件，但乌玛罗不会改写它",
    ],
    ["无法读取配置文件 /a/openclaw.json：Permission denied", "无法读取配置文件 /a/openclaw.json：Permission denied"],
  ])("names the file and the place without asking for a retry (%#)", (problem, shown) => {
    expect(unreadableText(problem)).toBe(shown);
  });
});

describe("waiting for an unreadable file to be mended", () => {
  // The file as the user edits it: each look reads the next state, the last one stays.
  function editedFile(states: (string | "missing" | "configured")[]) {
    let look = 0;
    const now = () => states[Math.min(look, states.length - 1)];
    const mock = installMockBridge({
      get_openclaw_token: () => {
        const state = now();
        if (state !== "missing" && state !== "configured") throw state;
        return state === "missing" ? "(未检测到)" : "tok";
      },
      has_ai_provider: () => true,
    });
    mock.calls.length = 0;
    return {
      mock,
      next: () => {
        look += 1;
      },
    };
  }

  it.each([
    [["第 5 行", "configured"], ["第 5 行"], { state: "configured" }],
    [["第 5 行", "第 7 行", "missing"], ["第 5 行", "第 7 行"], { state: "missing" }],
  ] as const)("tells every new place, then decides as usual once the file can be read (%#)", async (states, told, found) => {
    const file = editedFile([...states]);
    const problems: string[] = [];
    const decided = awaitReadable(
      () => true,
      (p) => {
        problems.push(p);
        file.next();
      },
      1,
    );
    await expect(decided).resolves.toEqual(found);
    expect(problems).toEqual(told);
  });

  it("stops looking once the wizard is gone, whatever the file holds", async () => {
    const file = editedFile(["第 5 行"]);
    let looks = 0;
    let alive = true;
    const decided = awaitReadable(
      () => alive,
      () => {
        if (++looks === 2) alive = false;
      },
      1,
    );
    await expect(decided).resolves.toBeNull();
    expect(looks).toBe(2);
    expect(file.mock.calls.filter((c) => c.name === "get_openclaw_token")).toHaveLength(2);
  });
});
