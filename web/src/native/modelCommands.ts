// Typed wrappers of the configuration service's model commands. Keys travel only as arguments here:
// nothing in this module logs or keeps them.
import type { AnswerOf } from "./answers";
import { invoke } from "./declared";

/** The fields of a model entry that the native side reads, plus the catalogue's kind. */
export interface ModelDesc {
  id: string;
  name: string;
  kind?: string;
  reasoning?: boolean;
  input?: string[];
  contextWindow?: number;
  maxTokens?: number;
  [field: string]: unknown;
}

export type ConfiguredModel = AnswerOf<"list_ai_providers">[number];
export type VideoConfig = NonNullable<AnswerOf<"get_video_config">>;
export type VideoModel = VideoConfig["models"][number];
export type WebSearchConfig = AnswerOf<"get_web_search_config">;

export interface ConnectionTest {
  provider: string;
  apiKey: string;
  baseUrl?: string;
  authHeader?: boolean;
}

export interface ProviderSetup extends ConnectionTest {
  apiType?: string;
  models?: ModelDesc[];
  defaultModel?: string;
}

/** A video list entry as written: `apiKey` only on the entry whose key changes. */
export interface VideoEntry {
  provider: string;
  model: string;
  name: string;
  apiKey?: string;
}

export interface WebSearchKeys {
  minimaxKey: string | null;
  tavilyKey: string | null;
  deepseekKey: string | null;
}

export const modelCommands = {
  listAiProviders: () => invoke("list_ai_providers"),
  // Keys are spelled out so that every call names its key set; an absent optional key is left out.
  testAiConnection: (a: ConnectionTest) =>
    invoke("test_ai_connection", { provider: a.provider, apiKey: a.apiKey, baseUrl: a.baseUrl, authHeader: a.authHeader }),
  configureAiProvider: (a: ProviderSetup) =>
    invoke("configure_ai_provider", {
      provider: a.provider,
      apiKey: a.apiKey,
      baseUrl: a.baseUrl,
      apiType: a.apiType,
      authHeader: a.authHeader,
      models: a.models,
      defaultModel: a.defaultModel,
    }),
  updateAiProviderKey: (provider: string, apiKey: string) => invoke("update_ai_provider_key", { provider, apiKey }),
  setDefaultModel: (provider: string, modelId: string) => invoke("set_default_model", { provider, modelId }),
  deleteAiModel: (provider: string, modelId: string) => invoke("delete_ai_model", { provider, modelId }),
  getVideoConfig: () => invoke("get_video_config"),
  setVideoConfig: (models: VideoEntry[]) => invoke("set_video_config", { models }),
  testVideoModel: (provider: string, model: string, apiKey?: string) => invoke("test_video_model", { provider, model, apiKey }),
  getWebSearchConfig: () => invoke("get_web_search_config"),
  configureWebSearch: (k: WebSearchKeys) =>
    invoke("configure_web_search", { minimaxKey: k.minimaxKey, tavilyKey: k.tavilyKey, deepseekKey: k.deepseekKey }),
};
