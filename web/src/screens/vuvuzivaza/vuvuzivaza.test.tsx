import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VuvuzivAza } from "./VuvuzivAza";

const getWecomStatus = vi.fn();
const twoAccounts = [
  { accountId: "sales", name: "销售", botId: "b", secret: "s", boundBotId: "", boundAgentId: "" },
  { accountId: "Ops", name: "运维", botId: "b2", secret: "s2", boundBotId: "", boundAgentId: "" },
];
const accounts = vi.hoisted(() => ({ list: [] as unknown[] }));
accounts.list = twoAccounts;

vi.mock("../../api", () => ({
  apiClient: {
    getWecomStatus: () => getWecomStatus(),
    getWecomAccounts: async () => accounts.list,
    getBots: async () => ({ devices: [] }),
    getMpAccounts: async () => [],
  },
}));
const diag = vi.hoisted(() => ({ lastError: null as string | null }));
vi.mock("../../native", () => ({
  getMachineHash: async () => "hash",
  supportCommands: { getGatewayDiag: async () => ({ state: "Error", lastError: diag.lastError }) },
}));
vi.mock("./BrowserBridgePanel", () => ({ BrowserBridgePanel: () => null }));

// The gateway link: its state, and the page's followers of it.
const link = vi.hoisted(() => ({ state: "authenticated", followers: new Set<(s: string) => void>() }));
vi.mock("../../gateway_link", () => ({
  GatewayLink: {
    isReady: () => link.state === "authenticated",
    onStateChange: (f: (s: string) => void) => {
      link.followers.add(f);
      return () => link.followers.delete(f);
    },
  },
}));
const setLink = (state: string) =>
  act(() => {
    link.state = state;
    link.followers.forEach((f) => f(state));
  });
const shownStatus = () => screen.getAllByTestId("wecom-status").map((e) => e.textContent);

afterEach(cleanup);

describe("WeCom connection states", () => {
  it("shows the gateway's refusal of the status query, and clears it once the query answers", async () => {
    const refusal = "获取企业微信状态失败（Gateway 返回 INVALID_REQUEST）：unknown channel: wecom";
    getWecomStatus.mockRejectedValueOnce(refusal);
    render(<VuvuzivAza userId="100001" />);
    await waitFor(() => expect(screen.getByTestId("wecom-status-error").textContent).toBe(`连接状态查询失败：${refusal}`));
    expect(screen.getByRole("alert")).toBeTruthy();

    getWecomStatus.mockResolvedValueOnce({ channelAccounts: { wecom: [{ accountId: "sales", running: true, lifecycle: "running" }] } });
    fireEvent.click(screen.getByRole("button", { name: "刷新状态" }));
    await waitFor(() => expect(screen.queryByTestId("wecom-status-error")).toBeNull());
  });

  it("says plainly that the channel is not loaded when the gateway lacks it and no account is saved", async () => {
    accounts.list = [];
    getWecomStatus.mockRejectedValueOnce("获取企业微信状态失败（Gateway 返回 INVALID_REQUEST）：unknown channel: wecom");
    render(<VuvuzivAza userId="100001" />);
    await waitFor(() => expect(screen.getByTestId("wecom-status-note").textContent).toBe("企业微信频道未加载：还没有企业微信账号"));
    expect(screen.queryByRole("alert")).toBeNull();
    accounts.list = twoAccounts;
  });

  it("names why the gateway is down when the query fails for the missing link, once the link fails", async () => {
    // The card opens while the gateway starts: nothing is known yet of why the link is down.
    link.state = "connecting";
    diag.lastError = null;
    getWecomStatus.mockRejectedValue(new Error("Gateway not connected"));
    render(<VuvuzivAza userId="100001" />);
    await waitFor(() => expect(screen.getByTestId("wecom-status-error").textContent).toBe("连接状态查询失败：Gateway not connected"));
    // The gateway refuses the start: the card asks again without a click and shows the reason.
    diag.lastError = "Gateway 未能启动：Invalid config: channels.wecom: unknown channel id: wecom";
    setLink("error");
    await waitFor(() =>
      expect(screen.getByTestId("wecom-status-error").textContent).toBe(
        "连接状态查询失败：Gateway 未能启动：Invalid config: channels.wecom: unknown channel id: wecom",
      ),
    );
    getWecomStatus.mockReset();
  });

  it("shows what the gateway says of each account under its lower-cased id, and asks again once the link is back", async () => {
    link.state = "authenticated";
    getWecomStatus.mockReset();
    // Offline the plugin's task runs while it retries the server: running, no connection reported.
    getWecomStatus.mockResolvedValueOnce({
      channelAccounts: {
        wecom: [
          { accountId: "sales", running: true, lastError: null },
          { accountId: "ops", running: true, lastError: null },
        ],
      },
    });
    render(<VuvuzivAza userId="100001" />);
    await waitFor(() => expect(shownStatus()).toEqual(["运行中", "运行中"]));

    // A save restarts the gateway: the link drops, and nothing is asked while it is down.
    setLink("disconnected");
    setLink("connecting");
    expect(getWecomStatus).toHaveBeenCalledTimes(1);
    getWecomStatus.mockResolvedValueOnce({
      channelAccounts: {
        wecom: [
          { accountId: "sales", running: true, connected: true },
          { accountId: "ops", running: false, lastError: "Max reconnect attempts exceeded (10)" },
        ],
      },
    });
    setLink("authenticated");
    await waitFor(() => expect(shownStatus()).toEqual(["已连接", "连接失败"]));
    expect(getWecomStatus).toHaveBeenCalledTimes(2);
  });
});
