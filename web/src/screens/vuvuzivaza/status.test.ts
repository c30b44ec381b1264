import { describe, expect, it } from "vitest";
import { isValidAccountId, readWecomStatuses, statusView, UNKNOWN_STATUS } from "./status";

describe("WeCom statuses", () => {
  it("reads the answer itself, or its payload when the answer has no channel fields", () => {
    const accounts = { wecom: [{ accountId: "sales", running: true, lifecycle: "running" }] };
    const expected = { sales: { connected: true, lifecycle: "running", lastError: "" } };
    expect(readWecomStatuses({ channelAccounts: accounts })).toEqual(expected);
    expect(readWecomStatuses({ payload: { channelAccounts: accounts } })).toEqual(expected);
    // channelOrder alone marks the answer itself as the body, even with a payload beside it.
    expect(readWecomStatuses({ channelOrder: ["wecom"], payload: { channelAccounts: accounts } })).toEqual({});
    expect(readWecomStatuses(null)).toEqual({});
  });

  it("fills lifecycle and the key from what the gateway gives", () => {
    const got = readWecomStatuses({
      channelAccounts: {
        wecom: [
          { running: false, healthState: "degraded", lastError: "auth failed" },
          { accountId: "a", running: 1 },
          { accountId: "b", running: false, lastError: null },
        ],
      },
    });
    expect(got).toEqual({
      default: { connected: false, lifecycle: "degraded", lastError: "auth failed" },
      a: { connected: true, lifecycle: "running", lastError: "" },
      b: { connected: false, lifecycle: "not-running", lastError: "" },
    });
  });

  it.each([
    [{ connected: true, lifecycle: "x", lastError: "e" }, "green", "已连接"],
    [{ connected: false, lifecycle: "starting", lastError: "" }, "yellow", "连接中…"],
    [{ connected: false, lifecycle: "recovering", lastError: "e" }, "yellow", "连接中…"],
    [{ connected: false, lifecycle: "stopped", lastError: "e" }, "grey", "连接失败"],
    [UNKNOWN_STATUS, "grey", "未连接"],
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
