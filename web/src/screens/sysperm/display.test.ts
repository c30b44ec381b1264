import { describe, expect, it } from "vitest";
import type { SysPermStatus } from "../../native";
import { formatEndDate, grantErrorText, platformLabel, remainingText, selectionFromStatus } from "./display";

const status = (over: Partial<SysPermStatus>): SysPermStatus => ({
  granted: true,
  installed: true,
  scopes: [],
  allow_all: false,
  expires_at: null,
  granted_at: null,
  platform: "linux",
  username: "dev",
  needs_grant: false,
  message: "",
  can_prompt: true,
  prompt_blocked_reason: "",
  ...over,
});

describe("system permissions display", () => {
  it("remaining time by days, hours and minutes", () => {
    const now = 1_700_000_000_000;
    const at = (ms: number) => (now + ms) / 1000;
    const cases: [number | null, string][] = [
      [null, "永久有效"],
      [0, "永久有效"],
      [at(90 * 60_000), "剩 1 小时 30 分"],
      [at((2 * 24 + 3) * 3_600_000 + 59_000), "剩 2 天 3 小时"],
      [at(59_000), "剩 0 分钟"],
      [at(0), "已到期"],
      [at(-5_000), "已到期"],
    ];
    for (const [end, want] of cases) expect(remainingText(end, now)).toBe(want);
  });

  it("end date in local time with two-digit fields", () => {
    const d = new Date(2025, 2, 31, 9, 5, 40);
    expect(formatEndDate(d.getTime() / 1000)).toBe("2025-03-31 09:05");
    expect(formatEndDate(null)).toBe("—");
    expect(formatEndDate(0)).toBe("—");
  });

  it("platform labels", () => {
    expect(["linux", "macos", "windows", "unsupported", undefined].map(platformLabel)).toEqual(["Linux", "macOS", "Windows", "不支持", "不支持"]);
  });

  it("grant errors by their tag, then by 取消", () => {
    const cases: [string, string][] = [
      ["SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n", "已取消授权"],
      ["SYSPERM_NO_AGENT: x", "无法弹出系统密码框：乌玛罗是从终端或 SSH 启动的，没有图形会话。请退出后从桌面图标重新打开。"],
      ["用户已取消", "已取消授权"],
      [
        "SYSPERM_FAILED: 提权失败（exit=11）\nstderr: SYSPERM_TIMER_FAILED\n",
        "授权失败：SYSPERM_FAILED: 提权失败（exit=11）\nstderr: SYSPERM_TIMER_FAILED\n",
      ],
    ];
    for (const [e, want] of cases) expect(grantErrorText(e)).toBe(want);
  });

  it("a grant in force sets the selection to its known scopes unless it has none", () => {
    const current = ["apt", "systemctl", "nmcli", "fs"];
    expect(selectionFromStatus(status({ scopes: ["apt"] }), current)).toEqual(["apt"]);
    expect(selectionFromStatus(status({ scopes: ["fs", "x", "all"] }), current)).toEqual(["fs", "all"]);
    expect(selectionFromStatus(status({ scopes: [], allow_all: true }), current)).toBe(current);
    expect(selectionFromStatus(status({ granted: false, scopes: ["apt"] }), current)).toBe(current);
    expect(selectionFromStatus(null, current)).toBe(current);
  });
});
