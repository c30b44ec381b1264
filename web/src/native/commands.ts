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
};
