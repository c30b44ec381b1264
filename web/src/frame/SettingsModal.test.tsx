import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Sidebar } from "../screens/community";
import { useAppStore } from "../store";
import { SettingsModal } from "./SettingsModal";
import { keepConversationInMessagesView } from "./startup";

// The frame's guard listens to the store, as it does in the window: no move between the views may be undone by it.
let unsubscribe = () => {};
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  unsubscribe = useAppStore.subscribe(keepConversationInMessagesView);
});
afterEach(() => {
  cleanup();
  unsubscribe();
});

function open() {
  const onClose = vi.fn();
  render(<SettingsModal isOpen onClose={onClose} defaultSection="no-such-page" />);
  return onClose;
}

describe("settings dialog", () => {
  it("shows the chosen section; a section without a page shows its name and the notice", () => {
    open();
    expect(screen.getByTestId("settings-page").textContent).toBe("no-such-page功能开发中...");
    fireEvent.click(screen.getByRole("button", { name: "高级" }));
    expect(screen.getByText("网关、实验功能等高级设置")).toBeTruthy();
  });

  it("群组 opens the first top-level channel, or leaves the conversation when all sit in categories", () => {
    useAppStore.setState({
      servers: [
        {
          id: "c1",
          name: "a",
          channels: [
            { id: "k1", name: "k", type: "category", channels: [{ id: "g9", name: "x" }] },
            { id: "g1", name: "综合" },
          ],
        },
        { id: "c2", name: "b", channels: [{ id: "k2", name: "k", channels: [{ id: "g8", name: "y" }] }] },
      ],
      currentServerId: "c1",
      currentChannelId: "99dm",
      lastCommunityChannelId: null,
      dmMode: true,
    });
    const onClose = open();
    fireEvent.click(screen.getByRole("button", { name: "群组" }));
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: "g1", dmMode: false });
    expect(onClose).toHaveBeenCalled();

    cleanup();
    useAppStore.setState({ currentServerId: "c2", currentChannelId: "99dm", dmMode: true });
    open();
    fireEvent.click(screen.getByRole("button", { name: "群组" }));
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: "99dm", dmMode: false });
  });

  it("消息 opens the first conversation when the remembered one is gone", () => {
    useAppStore.setState({
      currentChannelId: "g1",
      lastDMChannelId: "gone",
      dmChannels: [{ id: "99a" }, { id: "99b" }],
      dmMode: false,
    });
    open();
    fireEvent.click(screen.getByRole("button", { name: "消息" }));
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: "99a", dmMode: true, lastCommunityChannelId: "g1" });
  });

  const ways = [
    { way: "the dialog", press: (name: string) => (open(), fireEvent.click(screen.getByRole("button", { name }))) },
    {
      way: "the side column",
      press: (name: string) => (
        render(<Sidebar messages={{ List: () => null, ExportDialog: () => null, load: async () => {} }} />),
        fireEvent.click(within(screen.getByTestId("sidebar-bottom")).getByRole("button", { name }))
      ),
    },
  ];
  it.each(ways)("消息 then 群组 from $way lands on the remembered channel", ({ press }) => {
    useAppStore.setState({
      servers: [
        {
          id: "c1001",
          name: "a",
          channels: [
            { id: "g1001", name: "综合" },
            { id: "g1002", name: "闲聊" },
          ],
        },
      ],
      currentServerId: "c1001",
      currentChannelId: "g1002",
      lastCommunityChannelId: null,
      lastDMChannelId: null,
      dmChannels: [{ id: "99100001100002", friendName: "bob" }],
      groupChannels: [],
      dmMode: false,
    });
    press("消息");
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: "99100001100002", dmMode: true, lastCommunityChannelId: "g1002" });
    cleanup();
    press("群组");
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: "g1002", dmMode: false, lastCommunityChannelId: "g1002" });
  });

  it("退出登录 signs out and closes", () => {
    useAppStore.getState().setServerAuth("t", { id: "100001", username: "alice" });
    const onClose = open();
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    expect(useAppStore.getState().serverUser).toBeNull();
    expect(onClose).toHaveBeenCalled();
  });
});
