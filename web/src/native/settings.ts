// Service settings of the pages: the remote service's address, the local gateway's address and token, the
// local-storage keys, and the app-config values kept as JSON files in the configuration directory.
import { commands, TOKEN_NOT_DETECTED } from "./commands";

export const STORAGE_KEYS = {
  state: "corvel-state",
  gateway: "corvel-gateway",
  appVersion: "corvel-app-version",
  legacyAuth: "corvel-auth",
  localBotIds: "local_bot_ids",
  machineHash: "machine_hash",
  migrationTrace: "corvel-migration-trace",
} as const;

export const APP_CONFIG_KEYS = {
  gateway: "gateway",
  botIds: "bot_ids",
  credentials: "credentials",
  botIdentity: "bot-identity",
} as const;

/** Built in at build time (ULMARO_SERVICE_URL). */
export const DEFAULT_SERVICE_URL: string = __ULMARO_DEFAULT_SERVICE_URL__;
export const GATEWAY_WS_URL = "ws://127.0.0.1:18789";
export const GATEWAY_HTTP_URL = "http://127.0.0.1:18789";
export const DEFAULT_TIMEOUT_MS = 30000;

export interface GatewaySettings {
  apiUrl?: string;
  gwToken?: string;
  timeout?: number;
}

/** The "corvel-gateway" object; {} when it is missing, unreadable or not an object. */
export function readGatewaySettings(): GatewaySettings {
  try {
    const raw = localStorage.getItem(STORAGE_KEYS.gateway);
    if (raw === null) return {};
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    return parsed as GatewaySettings;
  } catch {
    return {};
  }
}

export function writeGatewaySettings(settings: GatewaySettings): void {
  localStorage.setItem(STORAGE_KEYS.gateway, JSON.stringify(settings));
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function readServiceBaseUrl(): string {
  return nonEmptyText(readGatewaySettings().apiUrl) ?? DEFAULT_SERVICE_URL;
}

/** Read once when the page loads: a saved change takes effect at the next load. */
export const serviceBaseUrl: string = readServiceBaseUrl();

/** Media paths from the service are relative to it unless they are full addresses. */
export function resolveMediaUrl(path: string): string {
  return path.startsWith("http") ? path : `${serviceBaseUrl}${path}`;
}

/**
 * The address of a picture the service named: a full http(s) address unchanged, a path under the
 * service's address; any other scheme never reaches an `src`.
 */
export function mediaSrc(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  if (/^https?:\/\//i.test(path)) return path;
  if (/^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith("//")) return undefined;
  return resolveMediaUrl(path.startsWith("/") ? path : `/${path}`);
}

/** Read afresh on each use. */
export function readGatewayToken(): string {
  return nonEmptyText(readGatewaySettings().gwToken) ?? "";
}

/** Mirrors "corvel-gateway" into the "gateway" file so it survives a cleared web-view storage. */
export async function saveGatewaySettingsToFile(): Promise<void> {
  try {
    await commands.writeCorvelConfig(APP_CONFIG_KEYS.gateway, readGatewaySettings());
  } catch {
    // best effort: local storage still holds the settings
  }
}

/**
 * Lays the "gateway" file over the stored settings. True when it names another service address than the
 * one this page loaded with (a file written by hand): that address only takes effect at the next load.
 */
export async function restoreGatewaySettingsFromFile(): Promise<boolean> {
  try {
    const saved = await commands.readCorvelConfig<GatewaySettings | null>(APP_CONFIG_KEYS.gateway);
    const apiUrl = nonEmptyText(saved?.apiUrl);
    const gwToken = nonEmptyText(saved?.gwToken);
    if (!apiUrl && !gwToken) return false;
    const current = readGatewaySettings();
    writeGatewaySettings({ ...current, ...(apiUrl ? { apiUrl } : {}), ...(gwToken ? { gwToken } : {}) });
    console.log("[Config] Restored gateway config from file");
    return apiUrl !== undefined && apiUrl !== serviceBaseUrl;
  } catch {
    // best effort
    return false;
  }
}

/**
 * Run before the first gateway connection: the token in openclaw.json wins over a stored one. True when the
 * "gateway" file moved the service address (see restoreGatewaySettingsFromFile).
 */
export async function syncGatewayToken(): Promise<boolean> {
  const moved = await restoreGatewaySettingsFromFile();
  try {
    const token = await commands.getOpenclawToken();
    if (token && token !== TOKEN_NOT_DETECTED) {
      writeGatewaySettings({ ...readGatewaySettings(), gwToken: token });
      await saveGatewaySettingsToFile();
      console.log("[App] Gateway token synced from openclaw.json");
    }
  } catch (e) {
    console.warn("[App] Failed to read Gateway token:", e);
  }
  return moved;
}
