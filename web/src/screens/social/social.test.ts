import { describe, expect, it } from "vitest";
import type { WireFriend } from "../../api";
import {
  acceptedRequests,
  buildFriendList,
  friendRequestError,
  matchesSearch,
  sentRequestId,
  splitStaff,
  staffName,
  withNewConversations,
} from "./model";

describe("friend list", () => {
  it("shows each person once, keyed by the first id present, and drops entries without any", () => {
    const entries = [
      { friendship_id: "f1", user: { id: "100002", username: "bob", avatar: "/a/bob.png", online_status: "online" } },
      { friendship_id: "f9", user: { id: "100002", username: "bob again" } },
      { friendship_id: "f2", user: { username: "no user id" } },
      { friendship_id: "f2" },
      { user: { username: "nobody" } },
      { id: "x7" },
      { userId: "x7" },
    ] as WireFriend[];
    expect(buildFriendList(entries)).toEqual([
      { id: "100002", userId: "100002", friendshipId: "f1", username: "bob", avatar: "/a/bob.png", isOnline: true },
      { id: "f2", userId: "f2", friendshipId: "f2", username: "no user id", avatar: undefined, isOnline: false },
      { id: "", userId: "", friendshipId: "", username: "Unknown", avatar: undefined, isOnline: false },
    ]);
  });

  it.each([
    ["AB", { id: "100001", username: "xab" }, true],
    ["AB", { id: "10ab01", username: "carol" }, true],
    ["  ", { id: "100001", username: "carol" }, true],
    ["ab", { id: "100001", username: "carol" }, false],
  ])("search %j against %j finds it: %s", (query, person, found) => expect(matchesSearch(person, query)).toBe(found));
});

describe("friend requests", () => {
  it.each([
    ["top-level id", { id: "r7" }, "r7"],
    ["top-level request_id", { request_id: "r8" }, "r8"],
    ["id inside data", { data: { id: "r9", request_id: "r9" } }, "r9"],
    ["request_id inside data beats an unrelated top-level field", { success: true, data: { request_id: 12 } }, "12"],
    ["nothing usable: the send time", { success: true, data: { id: "" } }, "1767700000000"],
    ["no answer body", undefined, "1767700000000"],
  ])("the id to cancel with: %s", (_name, answer, id) => expect(sentRequestId(answer, 1767700000000)).toBe(id));

  const carol = { id: "r7", userId: "100003" };
  const daveUnknownId = { id: "1767700000000", userId: "100004" };
  it.each([
    ["accepted, by request id", { data: [{ request_id: "r7", to_user_id: "100003", status: "accepted" }] }, [carol], ["r7"]],
    ["still pending", { data: [{ request_id: "r7", to_user_id: "100003", status: "pending" }] }, [carol], []],
    ["a bare list with numeric ids", [{ request_id: 7, to_user_id: 100003, status: "accepted" }], [{ id: "7", userId: "100003" }], ["7"]],
    // The send's answer held no id: the addressee's accepted request stands for it.
    ["the send time as id", { data: [{ request_id: "r9", to_user_id: "100004", status: "accepted" }] }, [carol, daveUnknownId], ["1767700000000"]],
    // A known id is never confused with an older accepted request to the same person.
    [
      "an older accepted request to the same person",
      {
        data: [
          { request_id: "r1", to_user_id: "100003", status: "accepted" },
          { request_id: "r7", to_user_id: "100003", status: "pending" },
        ],
      },
      [carol],
      [],
    ],
    ["no list", { success: false }, [carol], []],
  ])("accepted among the sent: %s", (_name, answer, sent, ids) => expect([...acceptedRequests(answer, sent)]).toEqual(ids));

  it.each([
    ["Friend request already exists", "已发送过好友请求，请等待对方通过"],
    ["好友请求已存在", "已发送过好友请求，请等待对方通过"],
    ["用户不存在", "用户不存在"],
    ["", "发送请求失败，请重试"],
  ])("a refusal %j reads %j", (message, shown) => expect(friendRequestError(message)).toBe(shown));
});

describe("notifications and staff", () => {
  it("names unnamed staff after the end of their id and splits people from bots in order", () => {
    expect(staffName({ bot_id: "000107" })).toBe("客服07");
    expect(staffName({ bot_id: "000107", bot_name: "物流客服" })).toBe("物流客服");
    const { humans, bots } = splitStaff([
      { bot_id: "b1", member_type: "bot" },
      { bot_id: "h1", member_type: "human" },
      { bot_id: "b2" },
      { bot_name: "no id" },
      { bot_id: "h2", member_type: "human" },
    ]);
    expect(humans.map((m) => m.bot_id)).toEqual(["h1", "h2"]);
    expect(bots.map((m) => m.bot_id)).toEqual(["b1", "b2"]);
    expect(splitStaff({ message: "not a list" })).toEqual({ humans: [], bots: [] });
  });

  it("a reloaded conversation list puts only the unknown conversations in front", () => {
    const known = [{ id: "a", friendName: "kept as held" }, { id: "b" }];
    const fresh = [{ id: "b" }, { id: "c" }, { id: "a", friendName: "from the service" }];
    expect(withNewConversations(fresh, known)).toEqual([{ id: "c" }, { id: "a", friendName: "kept as held" }, { id: "b" }]);
  });
});
