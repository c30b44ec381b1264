import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../../testing";
import { AiSetupWizard } from "./AiSetupWizard";

// The service's catalogue as the wizard receives it, set by each test.
let catalogue: unknown[] = [];
vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  apiClient: { getAiProviders: async () => catalogue },
}));

const entry = (id: string, name: string, models: [string, string][]) => ({
  id,
  name,
  baseUrl: `https://${id}.example/v1`,
  apiType: "openai-completions",
  authHeader: false,
  models: models.map(([mid, mname]) => ({ id: mid, name: mname })),
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  installMockBridge({ get_openclaw_token: () => "(未检测到)" });
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

describe("the wizard's form", () => {
  it.each([
    // [catalogue, provider shown, model shown]
    [[], "MiniMax", "MiniMax M3"],
    // The service's list without MiniMax: its first provider, not a preset the list lacks.
    [[entry("kimi", "Kimi", [["kimi-k3", "Kimi K3"]]), entry("zai", "Z.ai", [["glm-5", "GLM-5"]])], "Kimi", "Kimi K3"],
    // The service's own MiniMax entry, the preset's model kept where it has it.
    [
      [
        entry("zai", "Z.ai", [["glm-5", "GLM-5"]]),
        entry("minimax", "MiniMax 开放平台", [
          ["MiniMax-M2", "M2"],
          ["MiniMax-M3", "M3 (服务)"],
        ]),
      ],
      "MiniMax 开放平台",
      "M3 (服务)",
    ],
    [[entry("minimax", "MiniMax 开放平台", [["MiniMax-M2", "M2"]])], "MiniMax 开放平台", "M2"],
  ])("shows a provider of its list (%#)", async (list, provider, model) => {
    catalogue = list;
    render(<AiSetupWizard onComplete={() => {}} />);
    await screen.findByTestId("wizard-form", {}, { timeout: 3000 });
    await waitFor(() => expect(screen.getByRole("button", { name: "模型提供商" }).textContent).toBe(provider));
    expect(screen.getByRole("button", { name: "模型" }).textContent).toBe(model);
  });
});
