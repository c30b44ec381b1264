import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type Handler } from "../../testing";
import { ModelSettingsPage } from "./ModelSettingsPage";
import { loadChatModels, loadSearchConfig } from "./modelsActions";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  apiClient: { getAiProviders: async () => [] },
}));

// What the native side answers for an openclaw.json it cannot parse (the gateway reads JSON5; ours does not).
const UNPARSABLE = "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 1 列）。请修正该文件后重试";
const refuse = (text: string) => () => {
  throw text;
};
const MODEL = { provider: "deepseek", model: "deepseek-v4-pro", name: "DeepSeek V4 Pro", apiKeyMasked: "sk-abc****3456", isDefault: true };

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

describe("the model page's reads", () => {
  it.each<[string, Handler, Handler, { models: unknown[]; search: unknown; problem: string | null }]>([
    ["answered", () => [MODEL], () => ({ configured: false }), { models: [MODEL], search: { configured: false }, problem: null }],
    // A refusal is never an empty list: its words travel with it.
    ["refused", refuse(UNPARSABLE), refuse(UNPARSABLE), { models: [], search: { configured: false }, problem: UNPARSABLE }],
  ])("%s", async (_, list, search, want) => {
    installMockBridge({ list_ai_providers: list, get_web_search_config: search });
    await expect(loadChatModels()).resolves.toEqual({ value: want.models, problem: want.problem });
    await expect(loadSearchConfig()).resolves.toEqual({ value: want.search, problem: want.problem });
  });

  it("a failure without words still reads as a failure", async () => {
    installMockBridge({ list_ai_providers: refuse(""), get_web_search_config: refuse("") });
    expect((await loadChatModels()).problem).toBe("无法读取已配置的模型");
    expect((await loadSearchConfig()).problem).toBe("无法读取搜索配置");
  });
});

describe("the model page", () => {
  const commands = (over: Record<string, Handler>) => ({
    list_ai_providers: () => [],
    get_web_search_config: () => ({ configured: false }),
    get_video_config: () => ({ configured: false, models: [] }),
    ...over,
  });

  it("names a configuration it cannot read once, and shows neither 'no models' nor empty key fields", async () => {
    installMockBridge(commands({ list_ai_providers: refuse(UNPARSABLE), get_web_search_config: refuse(UNPARSABLE) }));
    render(<ModelSettingsPage />);
    await waitFor(() => expect(screen.getByTestId("config-problem").textContent).toBe(UNPARSABLE));
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    await screen.findByText("模型列表无法读取，见上方说明");
    await screen.findByText("搜索配置无法读取，见上方说明");
    expect(screen.queryByText(/尚未配置模型/)).toBeNull();
    expect(screen.queryByLabelText("Tavily Key")).toBeNull();
  });

  it("a refused search key keeps its fields and the reason in view until the next change", async () => {
    const REFUSAL =
      "Tavily 搜索需要的 Gateway 插件未随乌玛罗提供，乌玛罗的 Gateway 无法使用该服务：本次未保存任何搜索 Key。请清空 Tavily Key 后再保存";
    const mock = installMockBridge(commands({ configure_web_search: refuse(REFUSAL) }));
    render(<ModelSettingsPage />);
    const tavily = await screen.findByLabelText("Tavily Key");
    fireEvent.change(tavily, { target: { value: " tvly-123 " } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(REFUSAL));
    expect(mock.calls.find((c) => c.name === "configure_web_search")?.args).toEqual({ minimaxKey: null, tavilyKey: "tvly-123", deepseekKey: null });
    expect((screen.getByLabelText("Tavily Key") as HTMLInputElement).value).toBe(" tvly-123 ");
    fireEvent.change(screen.getByLabelText("Tavily Key"), { target: { value: "" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("an empty configuration still invites the first model", async () => {
    installMockBridge(commands({}));
    render(<ModelSettingsPage />);
    await screen.findByText("尚未配置模型，点击「添加模型」完成配置");
    expect(screen.queryByTestId("config-problem")).toBeNull();
    expect(screen.getByLabelText("Tavily Key")).toBeTruthy();
  });
});
