import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../../api";
import { type Conversation, useAppStore } from "../../store";
import { AddMembersDialog } from "./AddMembersDialog";
import { conversationEntries, createdByOther, defaultExportPath, exportLineCount, groupChatName } from "./directMessageActions";
import { menuPoint } from "./DMChannelList";
import { GroupChatDialog } from "./GroupChatDialog";
import { deviceCandidates, friendCandidates } from "./memberCandidateActions";

afterEach(cleanup);

describe("conversation list rules", () => {
  it("lists group chats before direct messages, newest first, a missing time as 0, entries without id dropped", () => {
    const groups: Conversation[] = [
      { id: "g-old", lastMessageAt: 10 },
      { id: "g-same", lastMessageAt: 50 },
      { id: "", lastMessageAt: 999 },
    ];
    const dms: Conversation[] = [{ id: "d-none" }, { id: "d-same", lastMessageAt: 50 }, { id: "d-new", lastMessageAt: "90" }];
    expect(conversationEntries(groups, dms).map((e) => `${e.kind}:${e.id}`)).toEqual([
      "dm:d-new",
      "group:g-same",
      "dm:d-same",
      "group:g-old",
      "dm:d-none",
    ]);
  });

  it.each([
    ["the service's creator is someone else", { id: "100001951", creator_id: "100002" }, "100001", true],
    ["the service's creator is me, whatever the id says", { id: "100002951", creator_id: "100001" }, "100001", false],
    ["no creator: an id beginning with my id is mine", { id: "1000019501" }, "100001", false],
    ["no creator: another prefix is the other party's", { id: "99100002100001" }, "100001", true],
    ["signed out", { id: "99100002100001", creator_id: "100002" }, undefined, false],
    ["no id", { id: "", creator_id: "100002" }, "100001", false],
  ])("created by the other party when %s", (_what, entry, own, expected) => {
    expect(createdByOther(entry, own)).toBe(expected);
  });

  it.each([
    ["a typed name wins", "周会", ["bob", "小助手"], "周会"],
    ["two chosen", "", ["bob", "小助手"], "群聊（bob、小助手）"],
    ["three chosen", "", ["a", "b", "c"], "群聊（a、b、c）"],
    ["four chosen: the first three and 等", "", ["a", "b", "c", "d"], "群聊（a、b、c 等）"],
  ])("a new group chat's name: %s", (_what, typed, names, expected) => {
    expect(groupChatName(typed, names)).toBe(expected);
  });

  it.each([
    ["three lines without a final line feed", "a\nb\nc", 3],
    ["a final line feed counts one more", "a\nb\nc\n", 4],
    ["empty", "", 1],
  ])("export line count: %s", (_what, text, lines) => {
    expect(exportLineCount(text)).toBe(lines);
  });

  it("proposes the export path with today's date in UTC", () => {
    expect(defaultExportPath("alice 的群", new Date("2026-03-01T23:30:00-05:00"))).toBe("~/Desktop/alice 的群_2026-03-02.txt");
  });

  it.each([
    ["a direct message near the corner moves so the box fits with room", 1100, 590, "dm", { x: 890, y: 240 }],
    ["a group chat near the corner only stays inside the window", 1100, 590, "group", { x: 900, y: 250 }],
    ["room enough: at the pointer", 100, 100, "dm", { x: 100, y: 100 }],
  ] as const)("menu point: %s", (_what, x, y, kind, expected) => {
    expect(menuPoint(x, y, kind, 1120, 600)).toEqual(expected);
  });
});

describe("member candidates", () => {
  it("reads friends of every shape, skipping entries without id and repeats", () => {
    const got = friendCandidates([
      { user: { id: "100002", username: "bob", avatar: "/b.png" }, id: "f1" },
      { friendship_id: "100003", username: "carol" } as never,
      { id: "100004" },
      { userId: "100002", username: "bob again" } as never,
      {},
    ]);
    expect(got).toEqual([
      { userId: "100002", username: "bob", avatar: "/b.png" },
      { userId: "100003", username: "carol", avatar: undefined },
      { userId: "100004", username: "Unknown", avatar: undefined },
    ]);
  });

  it("puts this machine's device first and names what the service left out", () => {
    const got = deviceCandidates(
      {
        devices: [
          { device_id: "other", bots: [{ bot_id: "210000009", name: "远端", avatar_url: null }] },
          {
            device_id: "mine",
            device_name: "test-host",
            machine_status: "online",
            bots: [{ bot_id: "210000001", name: "小助手", avatar_url: "/a.png" }],
          },
        ],
      },
      "mine",
    );
    expect(got).toEqual([
      {
        deviceId: "mine",
        deviceName: "test-host",
        machineStatus: "online",
        isLocal: true,
        bots: [{ bot_id: "210000001", name: "小助手", avatar: "/a.png" }],
      },
      {
        deviceId: "other",
        deviceName: "未命名设备",
        machineStatus: "unknown",
        isLocal: false,
        bots: [{ bot_id: "210000009", name: "远端", avatar: undefined }],
      },
    ]);
  });
});

describe("member dialogs", () => {
  beforeEach(() => {
    useAppStore.setState({
      serverUser: { id: "100001", username: "alice" } as never,
      deviceInfo: { machineHash: "mine", os: "linux", deviceName: "test-host" },
      groupChannels: [],
      currentChannelId: null,
      dmMode: false,
    });
    vi.spyOn(apiClient, "getFriends").mockResolvedValue([
      { user: { id: "100002", username: "bob" } },
      { user: { id: "100003", username: "carol" } },
      { user: { id: "100004", username: "dave" } },
      { user: { id: "100005", username: "erin" } },
    ]);
    vi.spyOn(apiClient, "getBots").mockResolvedValue({
      devices: [{ device_id: "mine", device_name: "test-host", bots: [{ bot_id: "210000001", name: "小助手" }] }],
    });
  });

  it("shows everyone dimmed and keeps 确定 off when all are already members", async () => {
    vi.spyOn(apiClient, "checkChannelMembers").mockResolvedValue({ checked: ["100002", "100003", "100004", "100005", "210000001"] });
    const add = vi.spyOn(apiClient, "addChannelMembers");
    render(<AddMembersDialog isOpen onClose={() => {}} channelId="1000019501" channelName="alice 的群" />);
    await waitFor(() => expect(screen.getAllByTestId("pick-row")).toHaveLength(4));
    for (const row of screen.getAllByTestId("pick-row")) {
      expect(row.getAttribute("aria-disabled")).toBe("true");
      fireEvent.click(row);
    }
    fireEvent.click(screen.getByRole("tab", { name: "我的机器人" }));
    const bot = screen.getByRole("checkbox", { name: "小助手" });
    expect(bot.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(bot);
    expect(screen.getByTestId("chosen-count").textContent).toBe("未选择");
    expect((screen.getByRole("button", { name: "确定" }) as HTMLButtonElement).disabled).toBe(true);
    expect(add).not.toHaveBeenCalled();
  });

  it("creates a group chat of the chosen in the order chosen, named after the first three as the service listed them", async () => {
    const create = vi.spyOn(apiClient, "createGroup").mockResolvedValue({ id: "1000019502" } as never);
    render(<GroupChatDialog isOpen onClose={() => {}} />);
    await screen.findByRole("checkbox", { name: "erin" });
    fireEvent.click(screen.getByRole("tab", { name: "我的机器人" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "小助手" }));
    fireEvent.click(screen.getByRole("tab", { name: "我的好友" }));
    for (const name of ["erin", "carol", "bob"]) fireEvent.click(screen.getByRole("checkbox", { name }));
    expect(screen.getByTestId("chosen-count").textContent).toBe("已选4位");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
    expect(create).toHaveBeenCalledWith("100001", ["100005", "100003", "100002", "210000001"], undefined);
    const s = useAppStore.getState();
    expect(s.groupChannels[0]).toMatchObject({
      id: "1000019502",
      friendName: "群聊（bob、carol、erin 等）",
      member_count: 5,
      creator_id: "100001",
      unreadCount: 0,
    });
    expect(s.currentChannelId).toBe("1000019502");
    expect(s.dmMode).toBe(true);
  });

  it("shows the service's refusal in the dialog and keeps the choice", async () => {
    vi.spyOn(apiClient, "createGroup").mockRejectedValue(new Error("群聊人数超过上限"));
    render(<GroupChatDialog isOpen onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "bob" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "创建" })));
    expect(screen.getByText("群聊人数超过上限")).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: "bob" }).getAttribute("aria-checked")).toBe("true");
    expect(useAppStore.getState().groupChannels).toEqual([]);
  });
});
