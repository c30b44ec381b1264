// Login devices as the service lists them, and how a device is named and which picture it gets.
import { idText } from "../../../shared";

/** One entry of the service's "sessions"; every field is read as text. */
export interface LoginSession {
  id: string;
  machineHash: string;
  isCurrent: boolean;
  deviceName: string;
  device: string;
  os: string;
  brand: string;
  model: string;
  online: boolean;
  ip: string;
  lastActive: string;
}

export function loginSession(raw: unknown): LoginSession {
  const r = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    id: idText(r.id),
    machineHash: idText(r.machine_hash),
    isCurrent: r.is_current === true,
    deviceName: idText(r.device_name),
    device: idText(r.device),
    os: idText(r.os),
    brand: idText(r.brand),
    model: idText(r.model),
    online: r.online_status === "online",
    ip: idText(r.ip),
    lastActive: idText(r.last_active),
  };
}

/** This machine: the service says so, or the device carries this machine's hash. */
export function isCurrentDevice(s: LoginSession, machineHash: string | undefined): boolean {
  return s.isCurrent || (!!machineHash && s.machineHash === machineHash);
}

/**
 * One entry per machine. Signing out does not end a session at the service, so a machine that signed in
 * again (after a registration, say) holds several: it is shown once, by the session the service marks
 * current, else one that names its device, else the first listed. Sessions without a machine hash stay
 * apart.
 */
export function onePerMachine(sessions: LoginSession[]): LoginSession[] {
  const rank = (s: LoginSession) => (s.isCurrent ? 2 : 0) + (s.deviceName || s.device ? 1 : 0);
  const shown: LoginSession[] = [];
  const slot = new Map<string, number>();
  for (const s of sessions) {
    const at = s.machineHash === "" ? undefined : slot.get(s.machineHash);
    if (at === undefined) {
      if (s.machineHash !== "") slot.set(s.machineHash, shown.length);
      shown.push(s);
    } else if (rank(s) > rank(shown[at])) {
      shown[at] = s;
    }
  }
  return shown;
}

export const deviceName = (s: LoginSession) => s.deviceName || s.device || "未知设备";

export const brandAndModel = (s: LoginSession) => [s.brand, s.model].filter((x) => x !== "").join(" · ");

export type DeviceKind = "monitor" | "chip" | "phone" | "laptop";

/** The picture of a device, by its system text. */
export function deviceKind(s: LoginSession): DeviceKind {
  const system = (s.os || s.device).toLowerCase();
  const has = (...words: string[]) => words.some((w) => system.includes(w));
  if (has("windows", "win", "mac", "darwin")) return "monitor";
  if (has("linux", "ubuntu", "debian")) return "chip";
  if (has("android", "ios", "iphone")) return "phone";
  return "laptop";
}
