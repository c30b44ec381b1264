// Typed wrappers of the native commands these modules call. Argument keys are exactly the command's.
import { invoke } from "./shell";

export interface PlatformInfo {
  platform: string;
  package_type: string;
  need_sudo: boolean;
}

export interface CorvelHttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: number[] | null;
}

export interface CorvelHttpResponse {
  status: number;
  status_text: string;
  headers: [string, string][];
  url: string;
  body: number[];
}

/** The permission status of the sudo grant (get_sysperm_status and the answers of grant and revoke). */
export interface SysPermStatus {
  granted: boolean;
  installed: boolean;
  scopes: string[];
  allow_all: boolean;
  expires_at: number | null;
  granted_at: number | null;
  platform: string;
  username: string;
  needs_grant: boolean;
  message: string;
  can_prompt: boolean;
  prompt_blocked_reason: string;
}

/** One row of the administrator-command list. */
export interface AuditEntry {
  time: string;
  command: string;
  raw: string;
  kind: "exec" | "grant" | "revoke" | string;
}

/** What preparing the browser-extension package answers; the page reads the folder to load. */
export interface BrowserBridgeInstall {
  extensionDir?: string;
  [key: string]: unknown;
}

/** The native side's answer when openclaw.json holds no token; never stored or sent as a token. */
export const TOKEN_NOT_DETECTED = "(未检测到)";

export const commands = {
  getPlatform: () => invoke<PlatformInfo>("get_platform"),
  getMachineHash: () => invoke<string>("get_machine_hash"),
  getDeviceName: () => invoke<string>("get_device_name"),
  /** No native command answers this name; callers derive the name from the web view. */
  getOsName: () => invoke<string>("get_os_name"),
  getOpenclawToken: () => invoke<string>("get_openclaw_token"),
  getAppVersion: () => invoke<string>("get_app_version"),
  hasAiProvider: () => invoke<boolean>("has_ai_provider"),
  readCorvelConfig: <T = unknown>(key: string) => invoke<T>("read_corvel_config", { key }),
  writeCorvelConfig: (key: string, value: unknown) => invoke<string>("write_corvel_config", { key, value }),
  restrictConfigFile: (key: string) => invoke<string>("restrict_config_file", { key }),
  corvelFetch: (req: CorvelHttpRequest) => invoke<CorvelHttpResponse>("corvel_fetch", { req }),
  closeWindow: () => invoke<null>("close_window"),
  getSyspermStatus: () => invoke<SysPermStatus>("get_sysperm_status"),
  grantSysperm: (scopes: string[], duration: string, allowAll: boolean) => invoke<SysPermStatus>("grant_sysperm", { scopes, duration, allowAll }),
  revokeSysperm: () => invoke<SysPermStatus>("revoke_sysperm"),
  getSyspermAudit: (limit: number) => invoke<AuditEntry[]>("get_sysperm_audit", { limit }),
  keyringStoreSecret: (key: string, secret: string) => invoke<unknown>("keyring_store_secret", { key, secret }),
  keyringReadSecret: (key: string) => invoke<string | null>("keyring_read_secret", { key }),
  /** Answers the path written. */
  writeFile: (path: string, content: string) => invoke<string>("write_file", { path, content }),
  /** A file's bytes as base64. */
  readFileBase64: (path: string) => invoke<string>("read_file_base64", { path }),
  installBrowserBridge: (force: boolean) => invoke<BrowserBridgeInstall>("install_corvel_chrome", { force }),
  registerBrowserBridgeMcp: (probe: boolean) => invoke<unknown>("register_corvel_chrome_mcp", { probe }),
};

/** The local agents of the gateway that the bots are bound to. */
export const agentCommands = {
  registerAgent: (agentId: string, agentName: string, identityContent: string) =>
    invoke<unknown>("register_openclaw_agent", { agentId, agentName, identityContent }),
  deleteAgent: (agentId: string) => invoke<unknown>("delete_openclaw_agent", { agentId }),
  writeAgentSkill: (agentId: string, skillName: string, content: string) =>
    invoke<unknown>("write_openclaw_agent_skill", { agentId, skillName, content }),
  /** No native command answers this name; callers treat the refusal as the answer. */
  clearAgentSessions: (agentId: string) => invoke<unknown>("clear_agent_sessions", { agentId }),
  getAgentModel: (agentId: string) => invoke<{ model?: string | null }>("get_agent_model", { agentId }),
  setAgentModel: (agentId: string, provider: string, modelId: string) => invoke<unknown>("set_agent_model", { agentId, provider, modelId }),
};

/** The native gateway client that the page's gateway link drives. */
export const gatewayCommands = {
  /** `token` left out when undefined: the native side then reads the configured one. */
  connect: (url: string, startupWaitSecs: number, token: string | undefined) =>
    invoke<string>("connect_gateway", { url, startup_wait_secs: startupWaitSecs, token }),
  connectionState: () => invoke<string>("get_connection_state"),
  disconnect: () => invoke<unknown>("disconnect_gateway"),
  rpc: <T>(method: string, params: unknown) => invoke<T>("gateway_rpc", { method, params }),
};
