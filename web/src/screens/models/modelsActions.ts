// The model page's calls and decisions: reading the provider catalogue and the configured chat models,
// video models and web-search keys, and every change to them, each through a native command (keys travel
// only as its arguments).
import { apiClient } from "../../api";
import { confirmDialog, showToast } from "../../kit";
import {
  connectionTestArgs,
  modelCommands,
  openUrl,
  providerSetupArgs,
  readCatalogue,
  type ConfiguredModel,
  type ModelDesc,
  type ProviderEntry,
  type VideoConfig,
  type VideoEntry,
  type WebSearchConfig,
  type WebSearchKeys,
} from "../../native";
import { errorText, errorTextOr } from "../../shared";

export const NO_VIDEO: VideoConfig = { configured: false, models: [] };

/** The service's provider catalogue; none when it is unavailable. */
export async function loadCatalogue(): Promise<ProviderEntry[]> {
  try {
    return readCatalogue(await apiClient.getAiProviders());
  } catch (e) {
    console.warn("[ModelConfig] Provider catalogue unavailable:", errorText(e));
    return [];
  }
}

/** What a section read, or why it could not: the native side names an openclaw.json it cannot parse (the file and the line). */
export interface Read<T> {
  value: T;
  problem: string | null;
}

/** The gateway's chat models; none, with the reason, when the command failed. */
export async function loadChatModels(): Promise<Read<ConfiguredModel[]>> {
  try {
    const answer = await modelCommands.listAiProviders();
    return { value: Array.isArray(answer) ? answer : [], problem: null };
  } catch (e) {
    console.error("[ModelConfig] list_ai_providers failed:", errorText(e));
    return { value: [], problem: errorTextOr(e, "无法读取已配置的模型") };
  }
}

export async function loadSearchConfig(): Promise<Read<WebSearchConfig>> {
  try {
    const answer = await modelCommands.getWebSearchConfig();
    return { value: answer && typeof answer === "object" ? answer : { configured: false }, problem: null };
  } catch (e) {
    return { value: { configured: false }, problem: errorTextOr(e, "无法读取搜索配置") };
  }
}

export async function loadVideoConfig(): Promise<VideoConfig> {
  try {
    const answer = await modelCommands.getVideoConfig();
    return answer && typeof answer === "object" && Array.isArray(answer.models) ? answer : NO_VIDEO;
  } catch {
    return NO_VIDEO;
  }
}

// ---- chat models ----

export function testChatConnection(provider: ProviderEntry, key: string, baseUrl: string) {
  return modelCommands.testAiConnection(connectionTestArgs(provider, key, baseUrl));
}

/** The stored model's provider with a new key: as the catalogue knows it, else by its id alone. */
export function testNewKey(model: ConfiguredModel, known: ProviderEntry | undefined, key: string) {
  return modelCommands.testAiConnection(known ? connectionTestArgs(known, key, known.baseUrl) : { provider: model.provider, apiKey: key });
}

export async function addChatModel(provider: ProviderEntry, key: string, baseUrl: string, model: ModelDesc | undefined): Promise<void> {
  await modelCommands.configureAiProvider(providerSetupArgs(provider, key, baseUrl, model));
}

export async function changeChatKey(model: ConfiguredModel, key: string): Promise<void> {
  await modelCommands.updateAiProviderKey(model.provider, key);
}

/** Asks first, then makes the model the default and reads the list again; the outcome is toasted. */
export async function makeDefaultModel(m: ConfiguredModel, reload: () => Promise<void>): Promise<void> {
  const ok = await confirmDialog({ title: "设为默认模型", message: `确定将 ${m.name} 设为默认模型吗？`, confirmText: "设为默认" });
  if (!ok) return;
  try {
    await modelCommands.setDefaultModel(m.provider, m.model);
    await reload();
    showToast("已设为默认模型", "success");
  } catch (e) {
    showToast(`设置失败：${errorTextOr(e, "未知错误")}`);
  }
}

/** Asks first, then deletes the model and reads the list again; the outcome is toasted. */
export async function deleteChatModel(m: ConfiguredModel, reload: () => Promise<void>): Promise<void> {
  const ok = await confirmDialog({ title: "删除模型", message: `确定删除 ${m.name} 吗？`, confirmText: "删除", danger: true });
  if (!ok) return;
  try {
    await modelCommands.deleteAiModel(m.provider, m.model);
    await reload();
    showToast("已删除", "success");
  } catch (e) {
    showToast(`删除失败：${errorTextOr(e, "未知错误")}`);
  }
}

// ---- video models ----

export const toVideoEntry = (m: { provider: string; model: string; name: string }): VideoEntry => ({
  provider: m.provider,
  model: m.model,
  name: m.name,
});

/** The stored key without `key`, or a new one to try. */
export async function testVideoModel(provider: string, model: string, key?: string): Promise<void> {
  await modelCommands.testVideoModel(provider, model, key);
}

/** Writes the whole video list, the key only on `keyAt`; the caller reads it back after. */
export async function writeVideoList(list: VideoEntry[], keyAt?: number, key?: string): Promise<void> {
  await modelCommands.setVideoConfig(list.map((e, i) => (i === keyAt && key !== undefined ? { ...toVideoEntry(e), apiKey: key } : toVideoEntry(e))));
  await new Promise((ok) => setTimeout(ok, 0));
}

// ---- web search ----

export async function saveSearchKeys(keys: WebSearchKeys): Promise<void> {
  await modelCommands.configureWebSearch(keys);
}

// ---- the provider's home page ----

/** In the system's browser, else in a new window of the page. */
export function openHomepage(url: string): void {
  openUrl(url).catch(() => {
    window.open(url, "_blank", "noopener");
  });
}
