// Identity of this device at the remote service: the machine hash binds bots to this machine.
import { commands } from "./commands";
import { STORAGE_KEYS } from "./settings";

let machineHash: Promise<string> | null = null;
let deviceName: Promise<string> | null = null;

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // kept in memory for this page only
  }
}

function utf8Base64(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

async function computeMachineHash(): Promise<string> {
  try {
    const hash = await commands.getMachineHash();
    if (typeof hash === "string" && hash !== "") {
      store(STORAGE_KEYS.machineHash, hash);
      return hash;
    }
  } catch {
    // fall back below
  }
  // A stored "machine_" value came from an older scheme and is replaced.
  const previous = stored(STORAGE_KEYS.machineHash);
  if (previous && !previous.startsWith("machine_")) return previous;

  const fingerprint = [navigator.platform, String(navigator.hardwareConcurrency), `${screen.width}x${screen.height}`, navigator.language].join("|");
  const fallback = `browser-${utf8Base64(fingerprint).slice(0, 16)}`;
  store(STORAGE_KEYS.machineHash, fallback);
  console.log("[deviceId] browser fallback machineHash:", fallback);
  return fallback;
}

/** Computed at most once per page. */
export function getMachineHash(): Promise<string> {
  machineHash ??= computeMachineHash();
  return machineHash;
}

function deviceNameFromUserAgent(ua: string): string {
  if (ua.includes("Windows")) return "Windows PC";
  if (ua.includes("Mac")) return "Mac";
  if (ua.includes("Linux")) return "Linux PC";
  if (ua.includes("Android")) return "Android Device";
  if (ua.includes("iPhone") || ua.includes("iPad")) return "iOS Device";
  return "Unknown Device";
}

async function computeDeviceName(): Promise<string> {
  try {
    const name = await commands.getDeviceName();
    if (typeof name === "string" && name !== "" && name !== "Unknown Device") return name;
  } catch {
    // fall back below
  }
  return deviceNameFromUserAgent(navigator.userAgent);
}

/** Computed at most once per page, held in memory only. */
export function getDeviceName(): Promise<string> {
  deviceName ??= computeDeviceName();
  return deviceName;
}

export function osFromBrowser(platform: string, ua: string): string {
  if (platform.includes("Win")) return "Windows";
  if (platform.includes("Mac")) return "macOS";
  if (platform.includes("Linux")) return "Linux";
  if (platform.includes("Android")) return "Android";
  if (platform.includes("iPhone") || platform.includes("iPad")) return "iOS";
  if (ua.includes("Win")) return "Windows";
  if (ua.includes("Mac") && !ua.includes("iPhone")) return "macOS";
  if (ua.includes("Linux") && !ua.includes("Android")) return "Linux";
  if (ua.includes("Android")) return "Android";
  if (ua.includes("iPhone") || ua.includes("iPad")) return "iOS";
  return "Unknown";
}

/** Not cached. The native side answers no such command, so the name normally comes from the web view. */
export async function getOS(): Promise<string> {
  try {
    const name = await commands.getOsName();
    if (typeof name === "string" && name !== "") return name;
  } catch {
    // derived below
  }
  return osFromBrowser(navigator.platform ?? "", navigator.userAgent);
}
