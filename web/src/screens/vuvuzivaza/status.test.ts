import { describe, expect, it } from "vitest";
import { isValidAccountId, readWecomBreaker, readWecomStatuses, statusOf, statusView, UNKNOWN_STATUS } from "./status";

describe("WeCom statuses", () => {
  it("reads the answer itself, or its payload when the answer has no channel fields", () => {
    const accounts = { wecom: [{ accountId: "sales", running: true, lifecycle: "running" }] };
    const expected = {
      sales: { connected: false, running: true, enabled: true, agentMissing: false, breaker: false, lifecycle: "running", lastError: "" },
    };
    expect(readWecomStatuses({ channelAccounts: accounts })).toEqual(expected);
    expect(readWecomStatuses({ payload: { channelAccounts: accounts } })).toEqual(expected);
    // channelOrder alone marks the answer itself as the body, even with a payload beside it.
    expect(readWecomStatuses({ channelOrder: ["wecom"], payload: { channelAccounts: accounts } })).toEqual({});
    expect(readWecomStatuses(null)).toEqual({});
  });

  it("fills lifecycle and the key from what the gateway gives; only a reported connection counts as connected", () => {
    const got = readWecomStatuses({
      channelAccounts: {
        wecom: [
          { running: false, healthState: "degraded", lastError: "auth failed" },
          { accountId: "a", running: 1 },
          { accountId: "b", running: false, lastError: null },
          { accountId: "c", running: true, connected: true, lifecycle: "ready" },
          { accountId: "d", running: true, connected: "yes" },
          { accountId: "e", running: false, enabled: false },
          { accountId: "f", running: false, enabled: false, agentMissing: true },
          { accountId: "g", running: false, breaker: true },
        ],
      },
    });
    expect(got).toEqual({
      default: {
        connected: false,
        running: false,
        enabled: true,
        agentMissing: false,
        breaker: false,
        lifecycle: "degraded",
        lastError: "auth failed",
      },
      a: { connected: false, running: true, enabled: true, agentMissing: false, breaker: false, lifecycle: "running", lastError: "" },
      b: { connected: false, running: false, enabled: true, agentMissing: false, breaker: false, lifecycle: "not-running", lastError: "" },
      c: { connected: true, running: true, enabled: true, agentMissing: false, breaker: false, lifecycle: "ready", lastError: "" },
      d: { connected: false, running: true, enabled: true, agentMissing: false, breaker: false, lifecycle: "running", lastError: "" },
      e: { connected: false, running: false, enabled: false, agentMissing: false, breaker: false, lifecycle: "not-running", lastError: "" },
      f: { connected: false, running: false, enabled: false, agentMissing: true, breaker: false, lifecycle: "not-running", lastError: "" },
      g: { connected: false, running: false, enabled: true, agentMissing: false, breaker: true, lifecycle: "not-running", lastError: "" },
    });
  });

  it("reads why the gateway's breaker keeps the accounts stopped, from the answer or its payload", () => {
    expect(readWecomBreaker({ channelAccounts: {}, breaker: "重启保护" })).toBe("重启保护");
    expect(readWecomBreaker({ payload: { channelAccounts: {}, breaker: "重启保护" } })).toBe("重启保护");
    expect(readWecomBreaker({ channelAccounts: {} })).toBeNull();
    expect(readWecomBreaker(null)).toBeNull();
  });

  it("finds a saved account under the id the gateway reports (trimmed, lower-cased)", () => {
    const statuses = readWecomStatuses({ channelAccounts: { wecom: [{ accountId: "ops", running: true, connected: true }] } });
    expect(statusOf(statuses, "Ops").connected).toBe(true);
    expect(statusOf(statuses, " OPS ").connected).toBe(true);
    // A gateway that reported the saved spelling is found as well.
    expect(statusOf(readWecomStatuses({ channelAccounts: { wecom: [{ accountId: "Ops", running: true }] } }), "ops").running).toBe(true);
    expect(statusOf(statuses, "sales")).toEqual(UNKNOWN_STATUS);
  });

  const state = (s: Partial<typeof UNKNOWN_STATUS>) => ({ ...UNKNOWN_STATUS, ...s });
  it.each([
    [state({ connected: true, running: true, lastError: "e" }), "green", "已连接"],
    [state({ lifecycle: "starting" }), "yellow", "连接中…"],
    [state({ running: true, lifecycle: "recovering", lastError: "e" }), "yellow", "连接中…"],
    [state({ lifecycle: "stopped", lastError: "e" }), "grey", "连接失败"],
    [state({ running: true, lastError: "Max reconnect attempts exceeded (10)" }), "grey", "连接失败"],
    // The plugin's task retrying an unreachable server: running, never "connected".
    [state({ running: true, lifecycle: "running" }), "yellow", "运行中"],
    [UNKNOWN_STATUS, "grey", "未连接"],
    // Switched off by the native side: its agent has gone from the gateway.
    [state({ enabled: false, agentMissing: true, lastError: "e" }), "grey", "已停用：绑定的智能体已不存在"],
    // The user's own switch-off, its agent still there.
    [state({ enabled: false }), "grey", "已停用"],
    [state({ enabled: false, running: true, connected: true }), "grey", "已停用"],
    // Kept stopped by the gateway's restart-loop breaker; switched off, it is off whatever the breaker.
    [state({ breaker: true, lastError: "gateway restart-loop breaker tripped" }), "grey", "未运行：重启保护"],
    [state({ breaker: true, running: true }), "yellow", "运行中"],
    [state({ breaker: true, enabled: false }), "grey", "已停用"],
  ])("%o shows %s %s", (s, tone, label) => expect(statusView(s)).toEqual({ tone, label }));

  it.each([
    ["sales", true],
    ["Support-1", true],
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["_x", false],
    ["销售", false],
    ["", false],
  ])("account id %j accepted: %s", (id, ok) => expect(isValidAccountId(id)).toBe(ok));
});
