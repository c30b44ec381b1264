import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { DeleteBotDialog } from "./BotDetailDialogs";

// The service deletes the bot; what the native side does with its agent is the test's.
const deleteBot = vi.hoisted(() => vi.fn(async () => undefined));
vi.mock("../../api", () => ({
  apiClient: {
    deleteBot,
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
  deleteBot.mockClear();
});
afterEach(() => {
  cleanup();
  removeMockBridge();
});

function renderDialog(deleteAgent: () => unknown, linkState = "Authenticated") {
  const bridge = installMockBridge({
    get_wecom_accounts: () => [{ accountId: "sales", name: "销售", botId: "b", secret: "s", boundBotId: "1", boundAgentId: "helper" }],
    get_connection_state: () => linkState,
    delete_openclaw_agent: deleteAgent,
  });
  const onDeleted = vi.fn();
  const onClose = vi.fn();
  render(<DeleteBotDialog botId="1" agentId="helper" userId="100001" onDeleted={onDeleted} onClose={onClose} />);
  return { bridge, onDeleted, onClose };
}

async function deleteWithAgent(deleteAgent: () => unknown) {
  const { bridge, onDeleted } = renderDialog(deleteAgent);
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

it("sends the agent to OpenClaw when the link went down between the check and the agent's deletion", async () => {
  await deleteWithAgent(() => {
    throw "Gateway 未连接，无法删除机器人。请先连接 Gateway 再试。";
  });
  expect(toasts).toEqual([{ text: "机器人已删除，但 Gateway 刚刚断开，OpenClaw Agent「helper」未删除，请在 OpenClaw 里删除它", type: "error" }]);
});

it.each(["Disconnected", "Error", "Connecting"])("deletes nothing and says why while the gateway link is %s", async (linkState) => {
  const deleteAgent = vi.fn(() => "deleted");
  const { onDeleted, onClose } = renderDialog(deleteAgent, linkState);
  fireEvent.click(screen.getByText("删除乌玛罗机器人及绑定的 Agent"));
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "确定删除" })));
  await waitFor(() =>
    expect(screen.getByTestId("delete-notice").textContent).toBe(
      "Gateway 未连接，现在无法删除 Agent「helper」，机器人也未删除。请等 Gateway 连接后再删除，或选择「仅删除乌玛罗机器人」。",
    ),
  );
  expect(deleteBot).not.toHaveBeenCalled();
  expect(deleteAgent).not.toHaveBeenCalled();
  expect(onDeleted).not.toHaveBeenCalled();
  expect(onClose).not.toHaveBeenCalled();
  // The bot alone needs no link: chosen, the notice goes and the bot is deleted.
  fireEvent.click(screen.getByText("仅删除乌玛罗机器人"));
  expect(screen.queryByTestId("delete-notice")).toBeNull();
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "确定删除" })));
  await waitFor(() => expect(onDeleted).toHaveBeenCalled());
  expect(deleteBot).toHaveBeenCalledTimes(1);
  expect(deleteAgent).not.toHaveBeenCalled();
});
