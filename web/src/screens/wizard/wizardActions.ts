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
 * What the wizard finds: a gateway with a token and a provider, one that lacks either, or an openclaw.json the
 * native side cannot read (named with the place). An unreadable file is no missing configuration: the provider
 * may well be in it, and the gateway links by itself once it is mended.
 */
export type Configuration = { state: "configured" } | { state: "missing" } | { state: "unreadable"; problem: string };

/** The native side refuses these two only for an openclaw.json it cannot read, and says why. */
export async function checkConfigured(): Promise<Configuration> {
  let token: unknown;
  try {
    token = await commands.getOpenclawToken();
  } catch (e) {
    return { state: "unreadable", problem: errorText(e) };
  }
  if (typeof token !== "string" || token === "" || token === TOKEN_NOT_DETECTED) return { state: "missing" };
  try {
    return (await commands.hasAiProvider()) === true ? { state: "configured" } : { state: "missing" };
  } catch (e) {
    return { state: "unreadable", problem: errorText(e) };
  }
}

/** How often an unreadable file is looked at again: a mend shows within a second. */
export const REREAD_MS = 1000;

/**
 * The native text without its closing "mend it and try again": nothing needs trying again here, the wizard
 * goes on by itself once the file can be read.
 */
export function unreadableText(problem: string): string {
  return problem.replace(/[。；]请(修正该文件|改写该处)后重试$/, "");
}

/**
 * While the file cannot be read: looks again every `everyMs`, tells each new reason (the place moves as the
 * user edits) and resolves with the first look at a file that can be read; null once `alive` says no.
 */
export async function awaitReadable(alive: () => boolean, onProblem: (problem: string) => void, everyMs = REREAD_MS): Promise<Configuration | null> {
  for (;;) {
    await new Promise((ok) => setTimeout(ok, everyMs));
    if (!alive()) return null;
    const found = await checkConfigured();
    if (!alive()) return null;
    if (found.state !== "unreadable") return found;
    onProblem(found.problem);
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
