// Model providers as the model pages offer them: the built-in presets, the custom entries, the community
// service's catalogue read defensively, and the arguments of the key test and of the provider write.
import type { ConnectionTest, ModelDesc, ProviderSetup } from "./modelCommands";
import { textOf } from "../shared";

export interface ProviderEntry {
  id: string;
  name: string;
  baseUrl: string;
  apiType: string;
  authHeader: boolean;
  /** The provider's API-key page. */
  docsUrl?: string;
  homepage?: string;
  models: ModelDesc[];
}

export const CUSTOM_ID = "custom";

const chat = (id: string, name: string, reasoning: boolean, image: boolean, maxTokens: number): ModelDesc => ({
  id,
  name,
  kind: "chat",
  reasoning,
  input: image ? ["text", "image"] : ["text"],
  contextWindow: 1_000_000,
  maxTokens,
});

export const PRESETS: readonly ProviderEntry[] = [
  {
    id: "deepseek",
    name: "DeepSeek",
    baseUrl: "https://api.deepseek.com/v1",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://platform.deepseek.com/api_keys",
    models: [chat("deepseek-v4-pro", "DeepSeek V4 Pro", true, false, 98304), chat("deepseek-flash", "DeepSeek V4.1 Flash", true, true, 393216)],
  },
  {
    id: "openai",
    name: "OpenAI",
    baseUrl: "https://api.openai.com/v1",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://platform.openai.com/api-keys",
    models: [chat("gpt-5.5", "GPT-5.5", false, true, 98304)],
  },
  {
    id: "anthropic",
    name: "Anthropic (Claude)",
    baseUrl: "https://api.anthropic.com/v1",
    apiType: "anthropic-messages",
    authHeader: true,
    docsUrl: "https://console.anthropic.com/settings/keys",
    models: [chat("claude-sonnet-5", "Claude Sonnet 5", false, true, 98304)],
  },
  {
    id: "zhipu",
    name: "智谱 (GLM)",
    baseUrl: "https://open.bigmodel.cn/api/paas/v4",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://open.bigmodel.cn/usercenter/apikeys",
    models: [chat("glm-5.2", "GLM-5.2", false, false, 98304)],
  },
  {
    id: "moonshot",
    name: "月之暗面 (Kimi)",
    baseUrl: "https://api.moonshot.cn/v1",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://platform.moonshot.cn/console/api-keys",
    models: [chat("kimi-k3", "Kimi K3", false, false, 98304)],
  },
  {
    id: "qwen",
    name: "通义千问 (Qwen)",
    baseUrl: "https://dashscope.aliyuncs.com/compatible-mode/v1",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://bailian.console.aliyun.com/?apiKey=1",
    models: [chat("qwen3.8-max", "Qwen3.8 Max", false, false, 98304)],
  },
  {
    id: "minimax",
    name: "MiniMax",
    baseUrl: "https://api.minimaxi.com/v1",
    apiType: "openai-completions",
    authHeader: false,
    docsUrl: "https://platform.minimaxi.com/user-center/basic-information/interface-key",
    models: [chat("MiniMax-M3", "MiniMax M3", true, true, 98304)],
  },
];

/** The wizard's last entry: any OpenAI-compatible service at an address the user types. */
export const WIZARD_CUSTOM: ProviderEntry = {
  id: CUSTOM_ID,
  name: "自定义 (OpenAI 兼容)",
  baseUrl: "",
  apiType: "openai-completions",
  authHeader: false,
  models: [],
};

/** The settings page's only entry when the catalogue is empty. */
export const SETTINGS_CUSTOM: ProviderEntry = { ...WIZARD_CUSTOM, name: "自定义" };

/** Website addresses used when the catalogue names none for a provider. */
export const HOMEPAGES: Readonly<Record<string, string>> = {
  minimax: "https://www.minimaxi.com/",
  deepseek: "https://www.deepseek.com/",
  moonshot: "https://www.moonshot.cn/",
  qwen: "https://tongyi.aliyun.com/",
  zhipu: "https://www.zhipuai.cn/",
  anthropic: "https://www.anthropic.com/",
  openai: "https://openai.com/",
  jimeng: "https://jimeng.jianying.com/",
  ulmaro: "https://www.ulmaro.com/",
};

const MAX_CATALOGUE = 200;
const MAX_MODELS = 200;

/** Only http(s) addresses may reach a link or the opener. */
export function webAddress(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  try {
    const u = new URL(v);
    return u.protocol === "http:" || u.protocol === "https:" ? v : undefined;
  } catch {
    return undefined;
  }
}

function readModel(v: unknown): ModelDesc | null {
  if (v === null || typeof v !== "object") return null;
  const m = v as Record<string, unknown>;
  if (typeof m.id !== "string" || m.id === "") return null;
  return { ...m, id: m.id, name: textOf(m.name) || m.id } as ModelDesc;
}

/** The service's catalogue as entries; anything without an id is dropped, texts stay texts. */
export function readCatalogue(answer: unknown): ProviderEntry[] {
  if (!Array.isArray(answer)) return [];
  const out: ProviderEntry[] = [];
  for (const v of answer.slice(0, MAX_CATALOGUE)) {
    if (v === null || typeof v !== "object") continue;
    const p = v as Record<string, unknown>;
    if (typeof p.id !== "string" || p.id === "") continue;
    const models = Array.isArray(p.models)
      ? p.models
          .slice(0, MAX_MODELS)
          .map(readModel)
          .filter((m): m is ModelDesc => m !== null)
      : [];
    out.push({
      id: p.id,
      name: textOf(p.name) || p.id,
      baseUrl: textOf(p.baseUrl),
      apiType: textOf(p.apiType),
      authHeader: p.authHeader === true,
      docsUrl: webAddress(p.docsUrl),
      homepage: webAddress(p.homepage),
      models,
    });
  }
  return out;
}

export const isVideoModel = (m: ModelDesc): boolean => m.kind === "video";

/**
 * The model the write sends: the chosen one of the provider, or for the custom entry the typed id (trimmed;
 * none when blank), so that agents have a model once the write is done.
 */
export function chosenModel(provider: ProviderEntry, modelId: string | null, customModelId: string): ModelDesc | undefined {
  if (provider.id !== CUSTOM_ID) return provider.models.find((m) => m.id === modelId);
  const id = customModelId.trim();
  return id === "" ? undefined : { id, name: id };
}

/** The custom entry's save without a model id. */
export const CUSTOM_MODEL_MISSING = "自定义模式需要填写模型 ID";

/** The address the key test and the write use: the typed one for the custom entry. */
export function baseUrlOf(provider: ProviderEntry, customBaseUrl: string): string {
  return provider.id === CUSTOM_ID ? customBaseUrl.trim() : provider.baseUrl;
}

export function connectionTestArgs(provider: ProviderEntry, apiKey: string, baseUrl: string): ConnectionTest {
  const args: ConnectionTest = { provider: provider.id, apiKey };
  if (baseUrl !== "") args.baseUrl = baseUrl;
  args.authHeader = provider.authHeader;
  return args;
}

export function providerSetupArgs(provider: ProviderEntry, apiKey: string, baseUrl: string, model: ModelDesc | undefined): ProviderSetup {
  const args: ProviderSetup = { provider: provider.id, apiKey };
  if (baseUrl !== "") args.baseUrl = baseUrl;
  if (provider.apiType !== "") args.apiType = provider.apiType;
  args.authHeader = provider.authHeader;
  if (model) {
    args.models = [model];
    args.defaultModel = model.id;
  }
  return args;
}

/** The home page of a provider: the catalogue's, else the table's. */
export function homepageOf(id: string, catalogue: readonly ProviderEntry[]): string | undefined {
  return catalogue.find((p) => p.id === id)?.homepage || HOMEPAGES[id];
}

/** An address as shown: no scheme, no leading "www.", no single trailing "/". */
export function shortAddress(url: string): string {
  return url
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
    .replace(/^www\./, "")
    .replace(/\/$/, "");
}
