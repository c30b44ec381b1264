import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient, type XpAnswer } from "../api";
import { useAppStore } from "../store";
import { TitleBar } from "./TitleBar";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Answers of getUserXP held back until the test lets them through, in any order. */
function heldAnswers() {
  const waiting: { userId: string; answer: (a: XpAnswer) => void }[] = [];
  vi.spyOn(apiClient, "getUserXP").mockImplementation((userId: string) => new Promise<XpAnswer>((answer) => waiting.push({ userId, answer })));
  return waiting;
}

const level = () => screen.getByTestId("title-bar-level").textContent;
const ZERO: XpAnswer = { exp: 0, level: 0, title: "新手", xp_in_level: 0, xp_for_level: 5 };

describe("the title bar's level", () => {
  it("an answer on its way is shown although the total fell to 0 meanwhile", async () => {
    const waiting = heldAnswers();
    act(() => {
      useAppStore.getState().setServerAuth("t", { id: "100001", username: "alice" });
      useAppStore.setState({ totalExp: 12 });
    });
    render(<TitleBar />);
    act(() => useAppStore.getState().setTotalExp(0));
    expect(waiting.map((w) => w.userId)).toEqual(["100001"]);
    await act(async () => waiting[0].answer(ZERO));
    expect(level()).toBe("乌玛罗 · LV0 · 新手 🌱0/5");
  });

  it("a late answer for an older total or for someone who signed out is not shown", async () => {
    const waiting = heldAnswers();
    act(() => useAppStore.getState().setServerAuth("t", { id: "100002", username: "bob" }));
    render(<TitleBar />);
    act(() => useAppStore.getState().setTotalExp(12));
    await act(async () => waiting[1].answer({ exp: 12, level: 2, title: "新手", xp_in_level: 2, xp_for_level: 5 }));
    await act(async () => waiting[0].answer(ZERO));
    expect(level()).toBe("乌玛罗 · LV2 · 新手 🌱2/5");

    act(() => useAppStore.getState().setTotalExp(20));
    act(() => useAppStore.getState().logout());
    expect(level()).toBe("");
    act(() => useAppStore.getState().setServerAuth("t", { id: "100001", username: "alice" }));
    expect(waiting.map((w) => w.userId)).toEqual(["100002", "100002", "100002", "100001"]);
    await act(async () => waiting[3].answer(ZERO));
    await act(async () => waiting[2].answer({ exp: 20, level: 4, title: "新手", xp_in_level: 0, xp_for_level: 5 }));
    expect(level()).toBe("乌玛罗 · LV0 · 新手 🌱0/5");
  });
});
