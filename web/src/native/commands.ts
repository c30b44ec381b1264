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
  grantSysperm: (scopes: string[], duration: string, allowAll: boolean) =>
    invoke<SysPermStatus>("grant_sysperm", { scopes, duration, allowAll }),
  revokeSysperm: () => invoke<SysPermStatus>("revoke_sysperm"),
  getSyspermAudit: (limit: number) => invoke<AuditEntry[]>("get_sysperm_audit", { limit }),
};
