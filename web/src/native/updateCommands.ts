// Typed wrappers of the update and repair commands. The sudo password travels only as an argument of
// `install_update`: nothing in this module logs or keeps it.
import { invoke } from "./shell";

/** The answer of `check_update`: the newest published version and the package for this machine. */
export interface UpdateCheck {
  has_update: boolean;
  current_version: string;
  latest_version: string;
  changelog: string[];
  download_url: string;
  platform: string;
  package_type: string;
  need_sudo: boolean;
  deb_url: string | null;
  rpm_url: string | null;
  appimage_url: string | null;
  macos_dmg_url: string | null;
  windows_exe_url: string | null;
  windows_msi_url: string | null;
  windows_setup_url: string | null;
  windows_update_url: string | null;
}

export interface InstallUpdateArgs {
  downloadUrl: string;
  password: string;
  packageType: string;
}

/** Which repair scripts the installation ships. */
export interface SupportStatus {
  actions: string[];
  available: boolean;
  dir: string | null;
  /** Whether a terminal emulator to open them in is installed; absent from older native sides. */
  terminal?: boolean;
}

export interface GatewayDiag {
  lastError: string | null;
  state: string;
}

export const updateCommands = {
  checkUpdate: () => invoke<UpdateCheck>("check_update"),
  /** Answers "installed" when the window stays; for system packages the application restarts instead. */
  installUpdate: (a: InstallUpdateArgs) =>
    invoke<string>("install_update", { downloadUrl: a.downloadUrl, password: a.password, packageType: a.packageType }),
};

export const supportCommands = {
  getSupportStatus: () => invoke<SupportStatus>("get_support_status"),
  runSupportFix: (action: string) => invoke<string>("run_support_fix", { action }),
  getGatewayDiag: () => invoke<GatewayDiag>("get_gateway_diag"),
};
