// Typed wrappers of the update and repair commands. The sudo password travels only as an argument of
// `install_update`: nothing in this module logs or keeps it.
import type { AnswerOf } from "./answers";
import { invoke } from "./declared";

/** The answer of `check_update`: the newest published version and the package for this machine. */
export type UpdateCheck = AnswerOf<"check_update">;

export interface InstallUpdateArgs {
  downloadUrl: string;
  password: string;
  packageType: string;
}

/** Which repair scripts the installation ships. */
export type SupportStatus = AnswerOf<"get_support_status">;

export type GatewayDiag = AnswerOf<"get_gateway_diag">;

export const updateCommands = {
  checkUpdate: () => invoke("check_update"),
  /** Answers "installed" when the window stays; for system packages the application restarts instead. */
  installUpdate: (a: InstallUpdateArgs) => invoke("install_update", { downloadUrl: a.downloadUrl, password: a.password, packageType: a.packageType }),
};

export const supportCommands = {
  getSupportStatus: () => invoke("get_support_status"),
  runSupportFix: (action: string) => invoke("run_support_fix", { action }),
  getGatewayDiag: () => invoke("get_gateway_diag"),
};
