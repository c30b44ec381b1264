import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CategoryTabs, tipRightEdge } from "./CategoryTabs";
import { ConfirmHost, confirmDialog } from "./confirm";
import { ContextMenu, ContextMenuItem } from "./ContextMenu";
import { placeMenu } from "./placeMenu";
import { showToast, Toaster } from "./toast";

afterEach(cleanup);

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the five newest and lets each go 4 s after it appeared", () => {
    render(<Toaster />);
    act(() => {
      for (let i = 1; i <= 7; i++) showToast(`t${i}`, i % 2 ? "error" : "success");
    });
    expect(screen.getAllByRole("status").map((t) => t.textContent)).toEqual(["t3", "t4", "t5", "t6", "t7"]);
    act(() => vi.advanceTimersByTime(2000));
    act(() => showToast("late", "info"));
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getAllByRole("status").map((t) => t.textContent)).toEqual(["late"]);
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryAllByRole("status")).toHaveLength(0);
  });

  it("closes on its button and does nothing without a host", () => {
    showToast("nobody listens");
    render(<Toaster />);
    expect(screen.queryAllByRole("status")).toHaveLength(0);
    act(() => showToast("bye"));
    expect(screen.getByRole("status").dataset.toastType).toBe("error");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryAllByRole("status")).toHaveLength(0);
  });
});

describe("confirmDialog", () => {
  it("answers false at once without a host", async () => {
    await expect(confirmDialog("x")).resolves.toBe(false);
  });

  it("shows the defaults for a plain text and answers false on the backdrop", async () => {
    render(<ConfirmHost />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirmDialog("第一行\n第二行");
    });
    expect(screen.getByText("确认操作")).toBeTruthy();
    expect(screen.getByRole("button", { name: "确定" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "取消" })).toBeTruthy();
    expect(screen.getByText(/第一行/).className).toContain("whitespace-pre-wrap");
    fireEvent.click(screen.getByTestId("confirm-backdrop"));
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("settles a replaced request with false and the shown one with the button", async () => {
    render(<ConfirmHost />);
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = confirmDialog({ title: "一", message: "m1" });
    });
    act(() => {
      second = confirmDialog({ title: "二", message: "m2", confirmText: "删除", danger: true });
    });
    await expect(first).resolves.toBe(false);
    expect(screen.getByText("二")).toBeTruthy();
    const confirm = screen.getByRole("button", { name: "删除" });
    expect(confirm.className).toContain("bg-rose-600");
    fireEvent.click(confirm);
    await expect(second).resolves.toBe(true);
  });
});

describe("context menu", () => {
  it.each([
    // x, y, w, h, W, H → left, top
    [100, 100, 200, 150, 1120, 600, 100, 100],
    [1110, 590, 200, 150, 1120, 600, 910, 440],
    [1000, 10, 200, 150, 1120, 600, 800, 10],
    [50, 590, 200, 150, 1120, 600, 50, 440],
    [3, 3, 200, 150, 1120, 600, 8, 8],
    [100, 100, 200, 700, 1120, 600, 100, 8],
  ])("at (%i, %i) size %ix%i in %ix%i opens at (%i, %i)", (x, y, w, h, W, H, left, top) => {
    expect(placeMenu(x, y, w, h, W, H)).toEqual({ left, top });
  });

  it("closes on Escape and on a press outside, not on a press inside", () => {
    const onClose = vi.fn();
    const outside = vi.fn();
    render(
      <div onMouseDown={outside}>
        <button>page</button>
        <ContextMenu x={10} y={10} onClose={onClose}>
          <ContextMenuItem onClick={() => {}}>复制</ContextMenuItem>
          <ContextMenuItem disabled onClick={() => onClose("disabled clicked")}>
            删除
          </ContextMenuItem>
        </ContextMenu>
      </div>,
    );
    fireEvent.mouseDown(screen.getByText("复制"));
    fireEvent.click(screen.getByText("删除"));
    expect(onClose).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText("page"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("CategoryTabs", () => {
  it("places a tip left of its button but never closer than 288 px to the window's left edge", () => {
    expect(tipRightEdge(600)).toBe(590);
    expect(tipRightEdge(200)).toBe(288);
  });

  it("calls onSelect and shows the tip while hovering", () => {
    const onSelect = vi.fn();
    render(<CategoryTabs categories={[{ category: "交通", tips: "会动的" }, { category: "动物" }]} activeCategory="动物" onSelect={onSelect} />);
    expect(screen.getByText("类型")).toBeTruthy();
    fireEvent.mouseEnter(screen.getByText("交通"));
    expect(screen.getByRole("tooltip").textContent).toBe("会动的");
    fireEvent.mouseLeave(screen.getByText("交通"));
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.click(screen.getByText("交通"));
    expect(onSelect).toHaveBeenCalledWith("交通");
  });
});
