import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { DeleteBotDialog } from "./BotDetailDialogs";

// The service deletes the bot; what the native side does with its agent is the test's.
vi.mock("../../api", () => ({
  apiClient: {
    deleteBot: async () => undefined,
    getDMs: async () => [],
  },
}));
const toasts = vi.hoisted(() => [] as { text: string; type: string | undefined }[]);
vi.mock("../../kit", async (original) => ({
  ...(await original<typeof import("../../kit")>()),
  showToast: (text: string, type?: string) => toasts.push({ text, type }),
}));

beforeEach(() => {
  toasts.length = 0;
});
afterEach(() => {
  cleanup();
  removeMockBridge();
});

async function deleteWithAgent(deleteAgent: () => unknown) {
  const bridge = installMockBridge({
    get_wecom_accounts: () => [{ accountId: "sales", name: "销售", botId: "b", secret: "s", boundBotId: "1", boundAgentId: "helper" }],
    delete_openclaw_agent: deleteAgent,
  });
  const onDeleted = vi.fn();
  render(<DeleteBotDialog botId="1" agentId="helper" userId="100001" onDeleted={onDeleted} onClose={vi.fn()} />);
  await waitFor(() => expect(screen.getByTestId("delete-wecom-note").textContent).toContain("销售（sales）"));
  fireEvent.click(screen.getByText("删除乌玛罗机器人及绑定的 Agent"));
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "确定删除" })));
  await waitFor(() => expect(onDeleted).toHaveBeenCalled());
  expect(bridge.calls.filter((c) => c.name === "delete_openclaw_agent").map((c) => c.args)).toEqual([{ agentId: "helper" }]);
}

it("tells the user when the native side refuses to delete the agent whose WeCom accounts it promised to switch off", async () => {
  await deleteWithAgent(() => {
    throw "删除机器人失败（Gateway 返回 NOT_FOUND）：agent not found";
  });
  expect(toasts).toEqual([
    { text: "机器人已删除，但删除其 OpenClaw Agent 时出错：删除机器人失败（Gateway 返回 NOT_FOUND）：agent not found", type: "error" },
  ]);
});

it("says nothing more when the agent went with the bot", async () => {
  await deleteWithAgent(() => "deleted");
  expect(toasts).toEqual([]);
});
