import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing";
import { titleBarBackground, xpView } from "./TitleBar";
import { firstChannelDeep, firstTopLevelChannel, headerTitle } from "./channels";
import type { Community } from "../store";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

describe("title bar", () => {
  it("reads the service's answer and fills the gaps from the level table", () => {
    const zero = xpView({ exp: 0, level: 0, title: "新手", xp_in_level: 0, xp_for_level: 5 });
    expect(zero).toEqual({ level: 0, title: "新手", exp: 0, nextExp: 5, progress: 0 });
    // No coloured part at progress 0.
    expect(titleBarBackground(zero, null)).toBe("linear-gradient(to right, hsl(142, 70%, 45%) 0%, hsl(142, 70%, 35%) 0%, #313338 0%, #313338 100%)");
    expect(xpView({ exp: 49 })).toEqual({ level: 5, title: "青禾", exp: 0, nextExp: 40, progress: 100 });
    expect(xpView({ exp: 60, level: 7, xp_in_level: 1, xp_for_level: 3 }).progress).toBe(33);
  });

  it("uses the chosen colours only at the top title, always at full length", () => {
    const top = { level: 50, title: "大宗师", exp: 0, nextExp: 0, progress: 0 };
    const chosen = { start: "#111", end: "#222" };
    expect(titleBarBackground(top, chosen)).toBe("linear-gradient(to right, #111 0%, #222 100%, #313338 100%, #313338 100%)");
    expect(titleBarBackground(top, null)).toContain("hsl(0, 80%, 60%) 0%");
    expect(titleBarBackground({ ...top, level: 12, title: "青禾", progress: 50 }, chosen)).toContain("hsl(195, 70%, 50%) 0%");
  });
});

const community = (channels: Community["channels"]): Community => ({ id: "c1", name: "c", channels });

describe("channels", () => {
  const nested = community([
    { id: "k1", name: "项目", type: "category", channels: [{ id: "g2", name: "开发" }] },
    { id: "g1", name: "综合" },
  ]);
  const onlyCategories = community([{ id: "k1", name: "项目", channels: [{ id: "g2", name: "开发" }] }]);

  it("the start opens a category's child; the settings button only a top-level channel", () => {
    expect(firstChannelDeep(nested)?.id).toBe("g2");
    expect(firstTopLevelChannel(nested)?.id).toBe("g1");
    expect(firstTopLevelChannel(onlyCategories)).toBeUndefined();
  });

  it("the header names a conversation, a channel, or asks for one", () => {
    const base = { dmMode: false, servers: [nested], dmChannels: [{ id: "99a", friendName: "bob" }], groupChannels: [] };
    expect(headerTitle({ ...base, currentChannelId: "g2" })).toBe("# 开发");
    expect(headerTitle({ ...base, currentChannelId: "gone" })).toBe("选择一个频道");
    expect(headerTitle({ ...base, currentChannelId: null })).toBe("选择一个频道");
    expect(headerTitle({ ...base, dmMode: true, currentChannelId: "99a" })).toBe("bob");
  });
});

describe("start-up", () => {
  it("a missing gateway token keeps the wizard without asking for a provider", async () => {
    const { firstStartCheck } = await import("./startup");
    const mock = installMockBridge({ get_openclaw_token: () => "(未检测到)", has_ai_provider: () => true });
    await expect(firstStartCheck()).resolves.toBe(false);
    expect(mock.calls.map((c) => c.name)).toEqual(["get_openclaw_token"]);
  });

  it.each([
    [() => true, true],
    [() => false, false],
    [
      () => {
        throw "boom";
      },
      false,
    ],
  ])("a provider answer decides the wizard (%#)", async (answer, skip) => {
    const { firstStartCheck } = await import("./startup");
    installMockBridge({ get_openclaw_token: () => "tok", has_ai_provider: answer });
    await expect(firstStartCheck()).resolves.toBe(skip);
  });

  it("a token check that never answers gives up after 3 s and keeps the wizard", async () => {
    vi.useFakeTimers();
    const { firstStartCheck } = await import("./startup");
    installMockBridge({ get_openclaw_token: () => new Promise(() => {}) });
    const result = firstStartCheck();
    await vi.advanceTimersByTimeAsync(3000);
    await expect(result).resolves.toBe(false);
  });

  it("a new application version ends the session; the same version keeps it", async () => {
    const { versionCheck } = await import("./startup");
    const { useAppStore } = await import("../store");
    const { apiClient } = await import("../api");
    installMockBridge({ get_app_version: () => "1.5.0" });

    for (const [stored, cleared] of [
      ["1.5.0", false],
      ["1.4.0", true],
    ] as const) {
      localStorage.setItem("corvel-app-version", stored);
      apiClient.setToken("tok");
      useAppStore.getState().setServerAuth("tok", { id: "100001", username: "alice" });
      await versionCheck();
      expect(useAppStore.getState().serverUser === null).toBe(cleared);
      expect(apiClient.token === null).toBe(cleared);
      expect(localStorage.getItem("corvel-app-version")).toBe("1.5.0");
    }
  });
});
