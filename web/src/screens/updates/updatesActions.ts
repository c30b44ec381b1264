// The version page's and the update dialog's calls: this installation's version and platform, checking for
// an update and installing one.
import { commands, updateCommands, type UpdateCheck } from "../../native";
import { errorText } from "../../shared";
import { platformText, versionText } from "./display";

/** The version as shown; "?" when the native side cannot say. */
export function loadAppVersion(): Promise<string> {
  return commands.getAppVersion().then(versionText, () => "?");
}

/** The platform as shown; "linux" when the native side cannot say. */
export function loadPlatform(): Promise<string> {
  return commands.getPlatform().then(
    (p: unknown) => platformText(p),
    () => "linux",
  );
}

/** The service's record, or why the check failed (logged). */
export async function checkForUpdate(): Promise<{ record: UpdateCheck } | { failure: string }> {
  try {
    return { record: await updateCommands.checkUpdate() };
  } catch (e) {
    // The native answer says why (network, a bad answer, a time-out); the badge alone would not.
    const why = errorText(e);
    console.error("[VersionPage] Update check failed:", why);
    return { failure: why };
  }
}

/** Downloads and installs the package; throws what the native side refused. */
export async function installUpdate(downloadUrl: string, password: string, packageType: string): Promise<void> {
  await updateCommands.installUpdate({ downloadUrl, password, packageType });
}
