// Who can be added to a channel or a new group chat: the user's friends and the bots of each of the
// user's devices, this machine's first.
import { apiClient, type BotDevice, type BotsAnswer, type WireFriend } from "../../api";

export interface FriendCandidate {
  userId: string;
  username: string;
  avatar?: string;
}

export interface BotCandidate {
  bot_id: string;
  name: string;
  avatar?: string;
}

export interface DeviceCandidate {
  deviceId: string;
  deviceName: string;
  machineStatus: string;
  bots: BotCandidate[];
  isLocal: boolean;
}

/** Friend entries come in several shapes; entries without an id, and repeats, are skipped. */
export function friendCandidates(list: WireFriend[]): FriendCandidate[] {
  const seen = new Set<string>();
  const out: FriendCandidate[] = [];
  for (const f of list) {
    const w = f as WireFriend & { username?: string; avatar?: string | null };
    const userId = w.user?.id || w.friendship_id || w.id || w.userId;
    if (!userId || seen.has(userId)) continue;
    seen.add(userId);
    const avatar = w.user?.avatar || w.avatar || undefined;
    out.push({ userId, username: w.user?.username || w.username || "Unknown", avatar });
  }
  return out;
}

/** One device per entry of the answer, this machine's device first. */
export function deviceCandidates(answer: BotsAnswer | undefined, machineHash: string | undefined): DeviceCandidate[] {
  const devices: BotDevice[] = Array.isArray(answer?.devices) ? answer.devices : [];
  const out = devices.map((d) => ({
    deviceId: d.device_id,
    deviceName: d.device_name || "未命名设备",
    machineStatus: d.machine_status || "unknown",
    bots: (Array.isArray(d.bots) ? d.bots : []).map((b) => ({ bot_id: b.bot_id, name: b.name, avatar: b.avatar_url || undefined })),
    isLocal: !!machineHash && d.device_id === machineHash,
  }));
  return [...out.filter((d) => d.isLocal), ...out.filter((d) => !d.isLocal)];
}

/** Both lists; each failure is logged under the caller's words and leaves that list empty. */
export async function loadCandidates(
  userId: string,
  machineHash: string | undefined,
  logs: { friends: string; bots: string },
): Promise<{ friends: FriendCandidate[]; devices: DeviceCandidate[] }> {
  const [friends, devices] = await Promise.all([
    apiClient.getFriends(userId).then(friendCandidates, (e: unknown) => {
      console.error(logs.friends, e);
      return [];
    }),
    apiClient.getBots(userId).then(
      (answer) => deviceCandidates(answer, machineHash),
      (e: unknown) => {
        console.error(logs.bots, e);
        return [];
      },
    ),
  ]);
  return { friends, devices };
}

const collator = new Intl.Collator(undefined);

/** Friends whose name holds the search (case-insensitive), in locale order; `first` ones lead. */
export function visibleFriends(friends: FriendCandidate[], search: string, first: Set<string> = new Set()): FriendCandidate[] {
  const q = search.toLowerCase();
  return friends
    .filter((f) => !q || f.username.toLowerCase().includes(q))
    .sort((a, b) => Number(first.has(b.userId)) - Number(first.has(a.userId)) || collator.compare(a.username, b.username));
}

/** Devices with the bots whose name holds the search; devices left without bots drop out. */
export function visibleDevices(devices: DeviceCandidate[], search: string): DeviceCandidate[] {
  const q = search.toLowerCase();
  return devices.map((d) => ({ ...d, bots: d.bots.filter((b) => !q || (b.name ?? "").toLowerCase().includes(q)) })).filter((d) => d.bots.length > 0);
}
