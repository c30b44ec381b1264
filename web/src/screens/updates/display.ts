// What the update screens show of a platform and which package they install: plain functions of the
// native answers.
import type { UpdateCheck } from "../../native";

export interface PlatformLook {
  icon: string;
  name: string;
}

const LOOKS: Record<string, PlatformLook> = {
  linux: { icon: "🐧", name: "Linux" },
  macos: { icon: "🍎", name: "macOS" },
  windows: { icon: "🪟", name: "Windows" },
};

/** The dialog's icon and name of a platform text; an unknown platform looks like Linux. */
export function platformLook(platform: string): PlatformLook {
  return Object.hasOwn(LOOKS, platform) ? LOOKS[platform] : LOOKS.linux;
}

type AddressKey = keyof Pick<
  UpdateCheck,
  "deb_url" | "rpm_url" | "appimage_url" | "macos_dmg_url" | "windows_exe_url" | "windows_msi_url" | "windows_update_url"
>;

const FALLBACKS: Record<string, readonly AddressKey[]> = {
  linux: ["deb_url", "appimage_url", "rpm_url"],
  macos: ["macos_dmg_url"],
  windows: ["windows_update_url", "windows_exe_url", "windows_msi_url"],
};

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

/** The package the dialog installs: the checked address first, then the platform's own fields; "" when none. */
export function packageAddress(info: UpdateCheck, platform: string): string {
  const order = Object.hasOwn(FALLBACKS, platform) ? FALLBACKS[platform] : (["deb_url"] as const);
  for (const value of [info.download_url, ...order.map((key) => info[key])]) if (nonEmpty(value)) return value;
  return "";
}

/** The platform text of a `get_platform` answer, whatever its shape. */
export function platformText(answer: unknown): string {
  if (typeof answer === "string") return answer;
  if (answer !== null && typeof answer === "object") {
    const { platform, os } = answer as { platform?: unknown; os?: unknown };
    if (nonEmpty(platform)) return platform;
    if (nonEmpty(os)) return os;
  }
  return typeof answer === "object" ? JSON.stringify(answer) : String(answer);
}

/** The version page's platform row. */
export function platformLabel(text: string): string {
  const t = text.toLowerCase();
  if (t.includes("linux")) return "🐧 Linux";
  if (t.includes("mac") || t.includes("darwin")) return "🍎 macOS";
  if (t.includes("win")) return "🪟 Windows";
  return text;
}

/** The service's address as the version page shows it: without its scheme. */
export function serverHost(url: string): string {
  return url.replace(/^https?:\/\//, "");
}

/** A version answer as the page shows it: "?" when there is none. */
export function versionText(answer: unknown): string {
  if (answer === null || answer === undefined || answer === "") return "?";
  return String(answer);
}

/** The service's change list, when it is one: only its text entries, since each is shown as one line. */
export function changeLines(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : [];
}
