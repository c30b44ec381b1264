import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Community, MemberInfo } from "../../store";
import { groupMembers } from "./channel_settings/ChannelSettings";
import { MemberNotice, useMemberNotice } from "./members/MemberContextMenu";
import { assignableLevels, canRemoveFromCommunity, memberNameColor, ownLevel, type MemberFeedback } from "./permissions";
import { NameDialog } from "./sidebar/SidebarDialogs";
import { moveToCategory, reorderChannels } from "./sidebar/tree";
import { mediaSrc } from "../../native";

afterEach(cleanup);

const community: Community = {
  id: "c",
  name: "C",
  channels: [
    { id: "t1", name: "t1", type: "group" },
    { id: "t2", name: "t2", type: "group" },
    {
      id: "A",
      name: "A",
      type: "category",
      channels: [
        { id: "a1", name: "a1" },
        { id: "a2", name: "a2" },
      ],
    },
    { id: "B", name: "B", type: "category", channels: [{ id: "b1", name: "b1" }] },
  ],
};
const shape = (nodes: Community["channels"]) => nodes.map((n) => (n.channels ? `${n.id}[${n.channels.map((c) => c.id).join(",")}]` : n.id)).join(" ");

describe("channel tree", () => {
  it.each([
    ["a channel dragged down lands after the target", "t1", "t2", "t2 t1 A[a1,a2] B[b1]"],
    ["a channel dragged up lands before the target", "a2", "a1", "t1 t2 A[a2,a1] B[b1]"],
    ["a channel of A dropped on a channel of B stays in A, last", "a1", "b1", "t1 t2 A[a2,a1] B[b1]"],
    ["a top-level channel dropped into a category stays top-level", "t1", "a2", "t2 t1 A[a1,a2] B[b1]"],
  ])("%s", (_name, dragged, target, expected) => {
    expect(shape(reorderChannels(community, dragged, target)!)).toBe(expected);
  });

  it("dropping a channel onto itself or an unknown row changes nothing", () => {
    expect(reorderChannels(community, "t1", "t1")).toBeNull();
    expect(reorderChannels(community, "t1", "gone")).toBeNull();
  });

  it.each([
    ["into a category, appended", "t1", "B", "t2 A[a1,a2] B[b1,t1]"],
    ["out of a category to the end of the top level", "a1", "", "t1 t2 A[a2] B[b1] a1"],
    ["to a category that is not there: top level", "a1", "Z", "t1 t2 A[a2] B[b1] a1"],
  ])("moves a channel %s", (_name, id, categoryId, expected) => {
    expect(shape(moveToCategory(community.channels, id, categoryId))).toBe(expected);
  });
});

describe("permission levels", () => {
  it.each([
    [{ role: "owner" }, 5],
    [{ role: "member" }, 2],
    [{ role: "admin" }, 2],
    [{ role: "member", permission_level: 3 }, 3],
  ])("own level of %o is %i", (record, level) => expect(ownLevel(record)).toBe(level));

  it("assigns only levels below one's own, and removes only below oneself from level 3 up", () => {
    expect(assignableLevels(5)).toEqual([1, 2, 3, 4]);
    expect(assignableLevels(4)).toEqual([1, 2, 3]);
    expect(assignableLevels(1)).toEqual([]);
    expect(canRemoveFromCommunity(2, 1)).toBe(false);
    expect(canRemoveFromCommunity(3, 2)).toBe(true);
    expect(canRemoveFromCommunity(4, 4)).toBe(false);
  });

  it("colours an active member by group and an offline one grey", () => {
    expect(memberNameColor("#3B82F6", true)).toBe("#3B82F6");
    expect(memberNameColor(null, true)).toBe("#808080");
    expect(memberNameColor("#3B82F6", false)).toBe("#6B7280");
  });

  it("channel members: owners, then groups by sort order with a missing one last, then the ungrouped", () => {
    const m = (id: string, fields: Partial<MemberInfo>): MemberInfo => ({ id, name: id, memberType: "user", status: "offline", ...fields });
    const sections = groupMembers([
      m("u1", { identityGroupId: "g2", identityGroupName: "二", identityGroupSortOrder: 2 }),
      m("u2", { identityGroupId: "gx", identityGroupName: "无序" }),
      m("u3", { identityGroupId: "g1", identityGroupName: "一", identityGroupSortOrder: 1, status: "offline" }),
      m("u4", { identityGroupId: "g1", identityGroupName: "一", identityGroupSortOrder: 1, status: "online" }),
      m("u5", {}),
      m("boss", { permissionLevel: 5, identityGroupId: "g1" }),
    ]);
    expect(sections.map((s) => `${s.title}:${s.members.map((x) => x.id).join(",")}`)).toEqual([":boss", "一:u4,u3", "二:u1", "无序:u2", "未分组:u5"]);
  });
});

describe("member notices", () => {
  function Host({ feedback }: { feedback: MemberFeedback }) {
    const [notice, show] = useMemberNotice();
    return (
      <>
        <button onClick={() => show(feedback)}>go</button>
        <MemberNotice notice={notice} />
      </>
    );
  }

  it("shows the refusal and removes it 2.5 s later", () => {
    vi.useFakeTimers();
    try {
      render(<Host feedback={{ type: "noPermission" }} />);
      fireEvent.click(screen.getByText("go"));
      expect(screen.getByRole("status").textContent).toBe("您的权限不足！");
      act(() => vi.advanceTimersByTime(2499));
      expect(screen.queryByRole("status")).not.toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("dialogs", () => {
  it("Enter submits, but not while an input method is composing", () => {
    const onSubmit = vi.fn();
    render(
      <NameDialog
        isOpen
        title="t"
        line="l"
        placeholder="输入频道名称"
        confirmText="创建"
        value="x"
        onChange={() => {}}
        onSubmit={onSubmit}
        onClose={() => {}}
      />,
    );
    const field = screen.getByPlaceholderText("输入频道名称");
    fireEvent.keyDown(field, { key: "Enter", isComposing: true });
    fireEvent.keyDown(field, { key: "Enter", keyCode: 229 });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["/avatars/a.png", "https://community.ulmaro.example/avatars/a.png"],
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["javascript:alert(1)", undefined],
    ["data:image/png;base64,AAAA", undefined],
    ["//evil.example/a.png", undefined],
  ])("a picture named %s is drawn from %s", (path, src) => expect(mediaSrc(path)).toBe(src));
});
