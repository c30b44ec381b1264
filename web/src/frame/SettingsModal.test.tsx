import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../store";
import { SettingsModal } from "./SettingsModal";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(cleanup);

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

  it("退出登录 signs out and closes", () => {
    useAppStore.getState().setServerAuth("t", { id: "100001", username: "alice" });
    const onClose = open();
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    expect(useAppStore.getState().serverUser).toBeNull();
    expect(onClose).toHaveBeenCalled();
  });
});
