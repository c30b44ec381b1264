import { describe, expect, it } from "vitest";
import { errorText, errorTextOr, idText, initialOf, mentionsFromWire, mentionToWire, statusColour, unreadBadge } from ".";

describe("errorText", () => {
  it.each([
    ["plain", "plain"],
    [new Error("from error"), "from error"],
    [{ message: "from object" }, "from object"],
    [404, "404"],
    [null, ""],
    [undefined, ""],
  ])("%j", (e, expected) => {
    expect(errorText(e)).toBe(expected);
  });

  it.each([
    [new Error("网络错误"), "网络错误"],
    [new Error(""), "失败"],
    [undefined, "失败"],
    ["undefined", "失败"],
  ])("%j with a fallback", (e, expected) => expect(errorTextOr(e, "失败")).toBe(expected));
});

describe("idText", () => {
  it.each([
    ["g1001", "g1001"],
    [100001, "100001"],
    [Number.NaN, ""],
    [null, ""],
    [{ id: 1 }, ""],
  ])("%j -> %j", (v, want) => expect(idText(v)).toBe(want));
});

describe("statusColour", () => {
  it.each([
    ["online", "bg-green-500"],
    ["busy", "bg-red-500"],
    ["idle", "bg-yellow-400"],
    ["invisible", "bg-gray-500"],
    [undefined, "bg-gray-500"],
  ])("%s", (status, colour) => expect(statusColour(status)).toBe(colour));
});

describe("initialOf", () => {
  it.each([
    ["bob", "B"],
    ["  alice", "A"],
    ["小助手", "小"],
    ["😀 smile", "😀"],
    ["", "?"],
    ["   ", "?"],
    [null, "?"],
    [undefined, "?"],
  ])("%j -> %s", (name, want) => expect(initialOf(name, "?")).toBe(want));
});

describe("unreadBadge", () => {
  it.each([
    [undefined, null],
    [0, null],
    [-3, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [120, "99+"],
    [150, "99+"],
  ])("unread %s shows %s", (count, badge) => expect(unreadBadge(count)).toBe(badge));
});

describe("mentions", () => {
  it("reads the service's list whatever its entries hold, and writes a mention back in the service's keys", () => {
    const read = mentionsFromWire([{ user_id: 210000001, name: "小助手", offset: 0, length: 4 }, null, "x", [1], { user_id: "100002" }]);
    expect(read).toEqual([
      { userId: "210000001", name: "小助手", offset: 0, length: 4 },
      { userId: "100002", name: "", offset: 0, length: 0 },
    ]);
    expect(read.map(mentionToWire)).toEqual([
      { user_id: "210000001", name: "小助手", offset: 0, length: 4 },
      { user_id: "100002", name: "", offset: 0, length: 0 },
    ]);
    expect(mentionsFromWire("not a list")).toEqual([]);
  });
});
