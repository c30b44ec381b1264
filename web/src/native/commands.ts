// Typed wrappers of the native commands these modules call. Argument keys are exactly the command's.
import type { AnswerOf } from "./answers";
import { invoke } from "./declared";
import { invoke as invokeShell } from "./shell";

export type PlatformInfo = AnswerOf<"get_platform">;

export interface CorvelHttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: number[] | null;
}

export type CorvelHttpResponse = AnswerOf<"corvel_fetch">;

/** The permission status of the sudo grant (get_sysperm_status and the answers of grant and revoke). */
export type SysPermStatus = AnswerOf<"get_sysperm_status">;

/** One row of the administrator-command list. */
export type AuditEntry = AnswerOf<"get_sysperm_audit">[number];

/** What preparing the browser-extension package answers; the page reads the folder to load. */
export type BrowserBridgeInstall = AnswerOf<"install_corvel_chrome">;

/** The native side's answer when openclaw.json holds no token; never stored or sent as a token. */
export const TOKEN_NOT_DETECTED = "(未检测到)";

export const commands = {
  getPlatform: () => invoke("get_platform"),
  getMachineHash: () => invoke("get_machine_hash"),
  getDeviceName: () => invoke("get_device_name"),
  /** No native command answers this name; callers derive the name from the web view. */
  getOsName: () => invokeShell<string>("get_os_name"),
  getOpenclawToken: () => invoke("get_openclaw_token"),
  getAppVersion: () => invoke("get_app_version"),
  hasAiProvider: () => invoke("has_ai_provider"),
  readCorvelConfig: <T = unknown>(key: string) => invokeShell<T>("read_corvel_config", { key }),
  writeCorvelConfig: (key: string, value: unknown) => invoke("write_corvel_config", { key, value }),
  restrictConfigFile: (key: string) => invoke("restrict_config_file", { key }),
  corvelFetch: (req: CorvelHttpRequest) => invoke("corvel_fetch", { req }),
  closeWindow: () => invoke("close_window"),
  getSyspermStatus: () => invoke("get_sysperm_status"),
  grantSysperm: (scopes: string[], duration: string, allowAll: boolean) => invoke("grant_sysperm", { scopes, duration, allowAll }),
  revokeSysperm: () => invoke("revoke_sysperm"),
  getSyspermAudit: (limit: number) => invoke("get_sysperm_audit", { limit }),
  keyringStoreSecret: (key: string, secret: string) => invoke("keyring_store_secret", { key, secret }),
  keyringReadSecret: (key: string) => invoke("keyring_read_secret", { key }),
  /** Answers the path written. */
  writeFile: (path: string, content: string) => invoke("write_file", { path, content }),
  /** A file's bytes as base64. */
  readFileBase64: (path: string) => invoke("read_file_base64", { path }),
  installBrowserBridge: (force: boolean) => invoke("install_corvel_chrome", { force }),
  registerBrowserBridgeMcp: (probe: boolean) => invoke("register_corvel_chrome_mcp", { probe }),
};

/** The local agents of the gateway that the bots are bound to. */
export const agentCommands = {
  registerAgent: (agentId: string, agentName: string, identityContent: string) =>
    invoke("register_openclaw_agent", { agentId, agentName, identityContent }),
  deleteAgent: (agentId: string) => invoke("delete_openclaw_agent", { agentId }),
  /** The WeCom accounts bound to the agent, by the account file or by a binding of openclaw.json (a hand binding). */
  wecomAccountsOf: (agentId: string) => invoke("get_wecom_accounts", { agentId }),
  writeAgentSkill: (agentId: string, skillName: string, content: string) => invoke("write_openclaw_agent_skill", { agentId, skillName, content }),
  /** No native command answers this name; callers treat the refusal as the answer. */
  clearAgentSessions: (agentId: string) => invokeShell<unknown>("clear_agent_sessions", { agentId }),
  getAgentModel: (agentId: string) => invoke("get_agent_model", { agentId }),
  setAgentModel: (agentId: string, provider: string, modelId: string) => invoke("set_agent_model", { agentId, provider, modelId }),
};

/** What the service client reaches on this machine: the gateway's agents, their files and the WeCom accounts. */
export const localCommands = {
  listAgents: () => invoke("list_agents"),
  saveWecomAccounts: (accounts: unknown[]) => invoke("save_wecom_accounts", { accounts }),
  getWecomAccounts: () => invoke("get_wecom_accounts"),
  getWecomStatus: () => invoke("get_wecom_status"),
  readAgentFile: (agentId: string, fileType: string) => invoke("read_openclaw_agent_file", { agentId, fileType }),
  writeAgentFile: (agentId: string, fileType: string, content: string) => invoke("write_openclaw_agent_file", { agentId, fileType, content }),
};
export type LocalCommands = typeof localCommands;

/** The native gateway client that the page's gateway link drives. */
export const gatewayCommands = {
  /** `token` left out when undefined: the native side then reads the configured one. */
  connect: (url: string, startupWaitSecs: number, token: string | undefined) =>
    invoke("connect_gateway", { url, startup_wait_secs: startupWaitSecs, token }),
  connectionState: () => invoke("get_connection_state"),
  disconnect: () => invoke("disconnect_gateway"),
  rpc: <T>(method: string, params: unknown) => invokeShell<T>("gateway_rpc", { method, params }),
};
