import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { DeleteChoice } from "./DeleteChoice";

afterEach(() => {
  cleanup();
  removeMockBridge();
});

const saved = (accountId: string, name: string, boundAgentId: string | null) => ({
  accountId,
  name,
  botId: "b",
  secret: "s",
  boundBotId: "100001",
  boundAgentId,
});

const choice = (agentId: string | null, allowAgent = true) => (
  <DeleteChoice choice={1} onChoice={vi.fn()} agentId={agentId} allowAgent={allowAgent} busy={false} onCancel={vi.fn()} onConfirm={vi.fn()} />
);

it("names the WeCom accounts the native side finds bound to the agent, hand-bound ones among them", async () => {
  // The account file binds only 销售 to the agent; 客服 is bound by hand in openclaw.json, which only the
  // native side reads: asked with the agent, it answers both.
  const bridge = installMockBridge({
    get_wecom_accounts: (args: Record<string, unknown>) =>
      args.agentId === "helper"
        ? [saved("sales", "销售", "openclaw/helper"), saved("Kf", "客服", "helper")]
        : [saved("sales", "销售", "openclaw/helper"), saved("Kf", "客服", null), saved("ops", "运维", "openclaw/other")],
  });
  render(choice("helper"));
  await waitFor(() =>
    expect(screen.getByTestId("delete-wecom-note").textContent).toBe("绑定该 Agent 的企业微信账号将停用：销售（sales）、客服（Kf）"),
  );
  expect(bridge.calls.filter((c) => c.name === "get_wecom_accounts").map((c) => c.args)).toEqual([{ agentId: "helper" }]);
});

it.each([
  ["no account bound to the agent", "other2", true],
  ["no agent", null, true],
  ["a bot of another machine", "helper", false],
])("names no WeCom account with %s", async (_, agentId, allowAgent) => {
  const asked = vi.fn((args: Record<string, unknown>) => (args.agentId === "helper" ? [saved("sales", "销售", "openclaw/helper")] : []));
  installMockBridge({ get_wecom_accounts: asked });
  render(choice(agentId, allowAgent));
  // Only an agent this machine may delete is looked up; the answer is in once the call returned.
  if (agentId === "other2") await waitFor(() => expect(asked).toHaveBeenCalledTimes(1));
  await act(async () => undefined);
  expect(screen.queryByTestId("delete-wecom-note")).toBeNull();
  expect(asked).toHaveBeenCalledTimes(agentId === "other2" ? 1 : 0);
});
