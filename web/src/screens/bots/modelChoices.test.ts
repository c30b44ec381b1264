import { afterEach, expect, it } from "vitest";
import { installMockBridge, removeMockBridge, type Handler } from "../../testing";
import { loadModelChoices } from "./botsActions";

// What the native side answers for an openclaw.json it cannot parse.
const UNPARSABLE = "配置文件 /home/u/.openclaw/openclaw.json 无法解析（第 4 行第 1 列）。请修正该文件后重试";
const refuse = (text: string) => () => {
  throw text;
};
const MODEL = { provider: "deepseek", model: "deepseek-v4-pro", name: "DeepSeek V4 Pro", apiKeyMasked: "sk-abc****3456", isDefault: true };

afterEach(removeMockBridge);

it.each<[string, Handler, Handler, Awaited<ReturnType<typeof loadModelChoices>>]>([
  [
    "both answered",
    () => [MODEL],
    () => ({ model: "deepseek/deepseek-v4-pro", overridden: true }),
    { models: [MODEL], current: "deepseek/deepseek-v4-pro", problem: null },
  ],
  // The switch shows why instead of "no models with a key".
  ["both refused", refuse(UNPARSABLE), refuse(UNPARSABLE), { models: [], current: null, problem: UNPARSABLE }],
  ["the list refused", refuse(UNPARSABLE), () => ({ model: null, overridden: false }), { models: [], current: null, problem: UNPARSABLE }],
  ["a refusal without words", () => [MODEL], refuse(""), { models: [MODEL], current: null, problem: "无法读取当前模型" }],
])("the bot's model choices: %s", async (_, list, model, want) => {
  installMockBridge({ list_ai_providers: list, get_agent_model: model });
  await expect(loadModelChoices("main")).resolves.toEqual(want);
});
