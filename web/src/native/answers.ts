// The one declaration of what each native command answers. The typed wrappers take their answer types from
// it (`AnswerOf`), the page-test mock answers these values unless a test overrides them, and the command
// contract check compares the keys of the driver's real answers with these types, so a changed answer fails
// a test. The values are examples for the mock; only their types reach the pages. This module imports
// nothing and uses only syntax a type-stripping loader can erase.

/** The permission status of the sudo grant (get_sysperm_status and the answers of grant and revoke). */
const syspermStatus = {
  granted: false,
  installed: false,
  scopes: [] as string[],
  allow_all: false,
  expires_at: null as number | null,
  granted_at: null as number | null,
  platform: "linux",
  username: "test",
  needs_grant: true,
  message: "",
  can_prompt: true,
  prompt_blocked_reason: "",
};

export const COMMAND_ANSWERS = {
  get_platform: { platform: "linux", package_type: "deb", need_sudo: true },
  get_machine_hash: "test-machine-0001",
  get_device_name: "test-host",
  get_openclaw_token: "test-gw-token",
  get_app_version: "1.5.0",
  has_ai_provider: true as boolean,
  /** The stored value, of whatever shape the page wrote; {} when missing. */
  read_corvel_config: {} as unknown,
  write_corvel_config: "ok",
  restrict_config_file: "ok",
  corvel_fetch: {
    status: 200,
    status_text: "OK",
    headers: [] as [string, string][],
    url: "https://example.invalid/",
    body: [] as number[],
  },
  close_window: null,
  get_sysperm_status: syspermStatus,
  grant_sysperm: syspermStatus,
  revoke_sysperm: syspermStatus,
  /** One row of the administrator-command list each. */
  get_sysperm_audit: [] as { time: string; command: string; raw: string; kind: "exec" | "grant" | "revoke" | string }[],
  keyring_store_secret: "ok",
  keyring_read_secret: null as string | null,
  /** Answers the path written. */
  write_file: "/tmp/file",
  /** A file's bytes as base64. */
  read_file_base64: "",
  /** The folder to load is `extensionDir`. */
  install_corvel_chrome: {
    dir: "/home/test/.ulmaro/skills/ulmaro-chrome",
    extensionDir: "/home/test/.ulmaro/skills/ulmaro-chrome/extension",
    ok: true,
    updated: true,
    version: "1.0.0",
  },
  register_corvel_chrome_mcp: { already: false, changed: true, ok: true, skipped: false },

  // The gateway's local agents.
  register_openclaw_agent: "agent-id",
  delete_openclaw_agent: "deleted",
  write_openclaw_agent_skill: "ok",
  write_openclaw_agent_file: "ok",
  read_openclaw_agent_file: "",
  /** The agent's own model, or null when it follows the default; `overridden` says which. */
  get_agent_model: { model: null, overridden: false } as { model: string | null; overridden: boolean },
  set_agent_model: "ok",
  list_agents: [] as unknown[],

  // The native gateway client.
  connect_gateway: "connected",
  get_connection_state: "disconnected",
  disconnect_gateway: "disconnected",

  // Models and web search.
  list_ai_providers: [] as { provider: string; model: string; name: string; apiKeyMasked: string; isDefault: boolean }[],
  test_ai_connection: "ok",
  configure_ai_provider: "ok",
  update_ai_provider_key: "ok",
  set_default_model: "ok",
  delete_ai_model: "ok",
  get_video_config: { configured: false, models: [] } as {
    configured: boolean;
    models: { provider: string; model: string; name: string; apiKeyMasked?: string; isDefault?: boolean }[];
  } | null,
  set_video_config: "ok",
  test_video_model: "ok",
  get_web_search_config: { configured: false } as {
    configured?: boolean;
    provider?: string;
    minimaxKeyConfigured?: boolean;
    minimaxKeyMasked?: string;
    tavilyKeyConfigured?: boolean;
    tavilyKeyMasked?: string;
    deepseekKeyConfigured?: boolean;
    deepseekKeyMasked?: string;
  },
  configure_web_search: "ok",

  // WeCom accounts.
  save_wecom_accounts: "ok",
  get_wecom_accounts: [] as unknown[],
  /** The gateway's "wecom" channel status as it sends it, or null. */
  get_wecom_status: null as unknown,

  // Updates and repairs.
  check_update: {
    has_update: false,
    current_version: "1.5.0",
    latest_version: "1.5.0",
    changelog: [] as string[],
    download_url: "",
    platform: "linux",
    package_type: "deb",
    need_sudo: true,
    deb_url: null as string | null,
    rpm_url: null as string | null,
    appimage_url: null as string | null,
    macos_dmg_url: null as string | null,
    windows_exe_url: null as string | null,
    windows_msi_url: null as string | null,
    windows_setup_url: null as string | null,
    windows_update_url: null as string | null,
  },
  /** "installed" when the window stays; for system packages the application restarts instead. */
  install_update: "installed",
  /** `terminal`: whether a terminal emulator to open the scripts in is installed (absent from older native sides). */
  get_support_status: { actions: [], available: false, dir: null, terminal: false } as {
    actions: string[];
    available: boolean;
    dir: string | null;
    terminal?: boolean;
  },
  run_support_fix: "ok",
  get_gateway_diag: { lastError: null as string | null, state: "stopped" },
};

export type CommandName = keyof typeof COMMAND_ANSWERS;
export type AnswerOf<K extends CommandName> = (typeof COMMAND_ANSWERS)[K];
