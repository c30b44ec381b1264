import { describe, expect, it } from "vitest";
import { levelFromExp } from "./level";

describe("levelFromExp", () => {
  it.each([
    [0, { level: 0, title: "新手", currentExp: 0, nextExp: 5, progress: 0 }],
    [4, { level: 0, title: "新手", currentExp: 4, nextExp: 5, progress: 80 }],
    [49, { level: 5, title: "青禾", currentExp: 0, nextExp: 40, progress: 0 }],
    // 学徒's costs need exact flooring: 1350 × 15% = 202.5 → 202, 1350 × 25% = 337.5 → 337.
    [49 + 400 + 135 + 100, { level: 11, title: "学徒", currentExp: 100, nextExp: 202, progress: (100 / 202) * 100 }],
    [151244, { level: 49, title: "传奇", currentExp: 14999, nextExp: 15000, progress: (14999 / 15000) * 100 }],
    [151245, { level: 50, title: "大宗师", currentExp: 0, nextExp: 0, progress: 100 }],
    [10_000_000, { level: 50, title: "大宗师", currentExp: 0, nextExp: 0, progress: 100 }],
  ])("at %i experience", (exp, expected) => {
    expect(levelFromExp(exp)).toEqual(expected);
  });
});
