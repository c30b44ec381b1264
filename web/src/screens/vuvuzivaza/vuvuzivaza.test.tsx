import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VuvuzivAza } from "./VuvuzivAza";

const getWecomStatus = vi.fn();

vi.mock("../../api", () => ({
  apiClient: {
    getWecomStatus: () => getWecomStatus(),
    getWecomAccounts: async () => [{ accountId: "sales", name: "销售", botId: "b", secret: "s", boundBotId: "", boundAgentId: "" }],
    getBots: async () => ({ devices: [] }),
    getMpAccounts: async () => [],
  },
}));
vi.mock("../../native", () => ({ getMachineHash: async () => "hash" }));
vi.mock("./BrowserBridgePanel", () => ({ BrowserBridgePanel: () => null }));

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
});
