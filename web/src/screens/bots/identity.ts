// Text rules of the bot screens: the agent id proposed from a name and checked before any native call,
// the identity text handed to a new agent, the per-agent model split and device grouping.
import { pinyin } from "pinyin-pro";
import type { BotDevice, WireBot } from "../../api";

/** What the native registration answers for the same refusal; the page shows it before calling. */
export const AGENT_ID_RULE_TEXT = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

const AGENT_ID = /^[a-z0-9][a-z0-9_-]{0,63}$/i;

/** 1 to 64 ASCII letters, digits, "_" and "-", starting with a letter or digit; capitals allowed. */
export function isValidAgentId(id: string): boolean {
  return AGENT_ID.test(id);
}

/** What the agent-id field keeps of a keystroke. */
export function agentIdInput(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]/g, "");
}

/** An agent id proposed from a bot name: pinyin without tones ("ü" as "v"), lower case, id characters only. */
export function agentSlug(name: string): string {
  if (!name) return "";
  const syllables = pinyin(name, { toneType: "none", type: "array", v: true });
  return syllables
    .join("")
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, "");
}

/** The identity text of a new agent: the template's text with the bot's name line put in. */
export function buildIdentityContent(text: string | null | undefined, name: string): string {
  const nameLine = `- **Name:** ${name}`;
  const t = (text ?? "").trim();
  if (t === "") return `# IDENTITY.md - ${name}\n\n${nameLine}\n`;
  const existing = /^- \*\*Name:\*\*.*$/m;
  if (existing.test(t)) return t.replace(existing, () => nameLine);
  const heading = /^[ \t]*#[^\n]*\n\n/.exec(t);
  if (heading) return `${heading[0]}${nameLine}\n${t.slice(heading[0].length)}`;
  return `${nameLine}\n\n${t}`;
}

/** The identity of a bot made by hand: the typed text as it is, or a minimal one. */
export function typedIdentityContent(text: string, name: string): string {
  const t = text.trim();
  return t !== "" ? t : `# IDENTITY.md - ${name}\n\n- **Name:** ${name}\n`;
}

/** A per-agent model "provider/model": split at the first "/" (model ids may hold more). */
export function splitModel(model: string): { provider: string; modelId: string } {
  const at = model.indexOf("/");
  return at < 0 ? { provider: model, modelId: "" } : { provider: model.slice(0, at), modelId: model.slice(at + 1) };
}

/** The service names agents "openclaw/<id>"; native commands take the bare id. */
export function localAgentId(agentId: string): string {
  return agentId.replace(/^openclaw\//, "");
}

export interface DeviceGroup {
  deviceId: string;
  deviceName: string;
  isCurrent: boolean;
  machineStatus?: string;
  bots: WireBot[];
}

/**
 * The user's bots by device, this machine first. A device without an id is this machine (older
 * service records) and so is the service's "__current__" marker.
 */
export function groupDevices(devices: BotDevice[] | null | undefined, machineHash: string): DeviceGroup[] {
  const groups = (Array.isArray(devices) ? devices : []).map((d): DeviceGroup => {
    const isCurrent = !d.device_id || d.device_id === "__current__" || d.device_id === machineHash;
    return {
      deviceId: d.device_id || machineHash,
      deviceName: isCurrent ? `本机 · ${d.device_name ?? ""}` : d.device_name || "其他设备",
      isCurrent,
      machineStatus: d.machine_status,
      bots: Array.isArray(d.bots) ? d.bots.filter((b) => b && typeof b === "object") : [],
    };
  });
  return [...groups.filter((g) => g.isCurrent), ...groups.filter((g) => !g.isCurrent)];
}

/** Newest first by creation time; bots without one go last. */
export function newestFirst(bots: WireBot[]): WireBot[] {
  const time = (b: WireBot) => {
    const t = b.create_time ? Date.parse(b.create_time) : NaN;
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...bots].sort((a, b) => time(b) - time(a));
}
