// The first-start wizard's calls: whether the gateway is configured already, the service's provider
// catalogue, testing a key, writing the provider into the gateway's configuration, and the window.
import { apiClient } from "../../api";
import {
  appWindow,
  commands,
  connectionTestArgs,
  modelCommands,
  openUrl,
  providerSetupArgs,
  readCatalogue,
  TOKEN_NOT_DETECTED,
  type ModelDesc,
  type ProviderEntry,
} from "../../native";
import { errorText } from "../../shared";

/**
 * Whether the gateway has a token and a provider. A failure counts as no, and its text is the problem to show
 * at once: the native side names an openclaw.json it cannot parse, with the line.
 */
export async function checkConfigured(): Promise<{ configured: boolean; problem: string | null }> {
  let token: unknown;
  try {
    token = await commands.getOpenclawToken();
  } catch (e) {
    return { configured: false, problem: errorText(e) };
  }
  if (typeof token !== "string" || token === "" || token === TOKEN_NOT_DETECTED) return { configured: false, problem: null };
  try {
    return { configured: (await commands.hasAiProvider()) === true, problem: null };
  } catch (e) {
    return { configured: false, problem: errorText(e) };
  }
}

/** The service's providers; none (logged) when the catalogue is unavailable. */
export async function loadCatalogue(): Promise<ProviderEntry[]> {
  try {
    return readCatalogue(await apiClient.getAiProviders());
  } catch (e) {
    console.warn("[AI Wizard] Provider catalogue unavailable:", errorText(e));
    return [];
  }
}

/** Throws what the provider refused. */
export async function testConnection(provider: ProviderEntry, key: string, baseUrl: string): Promise<void> {
  const answer = await modelCommands.testAiConnection(connectionTestArgs(provider, key, baseUrl));
  console.log("[AI Wizard] Test result:", answer);
}

/** Throws what the native side refused. */
export async function saveProvider(provider: ProviderEntry, key: string, baseUrl: string, model: ModelDesc | undefined): Promise<void> {
  await modelCommands.configureAiProvider(providerSetupArgs(provider, key, baseUrl, model));
  console.log("[AI Wizard] Configuration saved");
}

/** The provider's page for getting a key, in the system's browser. */
export function openKeyPage(url: string): void {
  openUrl(url).catch((e: unknown) => console.error("[AI Wizard] Failed to open key page:", errorText(e)));
}

/** A press on the top strip moves the window. */
export function startWindowDrag(): void {
  appWindow.startDragging().catch((err: unknown) => console.error("Drag error:", err));
}
