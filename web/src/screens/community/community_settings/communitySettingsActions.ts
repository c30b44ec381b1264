// A community's settings: its profile, the member list and its order, invitations, adding bots, removing
// members, dissolving it.
import { apiClient, type Invitation } from "../../../api";
import { errorText } from "../../../shared";
import { useAppStore } from "../../../store";
import { type CommunityMemberRecord, isBotMember, memberDisplayName } from "../members/members";

export const MAX_BOTS_AT_ONCE = 5;
export const DATABASE_HINT = "服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在";

const ROLE_RANK: Record<string, number> = { owner: 0, admin: 1, member: 2, bot: 3 };
const STATUS_RANK: Record<string, number> = { online: 0, busy: 1, offline: 2 };

/** By role (owner, admin, member, bot, other), then by status (online, busy, offline, other). */
export function sortMembers(list: CommunityMemberRecord[]): CommunityMemberRecord[] {
  const rank = (table: Record<string, number>, key: string | undefined) => table[key ?? ""] ?? 4;
  return [...list].sort(
    (a, b) => rank(ROLE_RANK, a.role) - rank(ROLE_RANK, b.role) || rank(STATUS_RANK, a.online_status) - rank(STATUS_RANK, b.online_status),
  );
}

/** The members whose name or id holds the search text, sorted. */
export function shownMembers(members: CommunityMemberRecord[], needle: string): CommunityMemberRecord[] {
  return sortMembers(
    needle ? members.filter((m) => memberDisplayName(m).toLowerCase().includes(needle) || m.user_id.toLowerCase().includes(needle)) : members,
  );
}

/** The counts over the list: people online and not, and bots. */
export function memberCounts(members: CommunityMemberRecord[]): { online: number; offline: number; bots: number } {
  const humans = members.filter((m) => !isBotMember(m));
  return {
    online: humans.filter((m) => m.online_status === "online").length,
    offline: humans.filter((m) => m.online_status && m.online_status !== "online").length,
    bots: members.length - humans.length,
  };
}

/** The member list, or the text to show when it fails (a database fault gets its hint). */
export async function loadMembers(serverId: string): Promise<{ members: CommunityMemberRecord[] } | { error: string }> {
  try {
    return { members: ((await apiClient.getMembers(serverId)) as CommunityMemberRecord[]) ?? [] };
  } catch (e) {
    const text = errorText(e);
    return { error: text.includes("Database error") ? DATABASE_HINT : text };
  }
}

export async function saveCommunity(serverId: string, name: string, description: string, avatar: string): Promise<void> {
  try {
    await apiClient.updateCommunity(serverId, { name, avatar: avatar || undefined });
    const s = useAppStore.getState();
    s.setServerName(serverId, name);
    s.setServerDescription(serverId, description.trim());
    if (avatar) s.setServerIcon(serverId, avatar);
  } catch (e) {
    console.error("[CommunitySettings] Failed to save:", e);
  }
}

export async function inviteMember(serverId: string, who: string): Promise<{ invitation: Invitation } | { error: string }> {
  try {
    return { invitation: await apiClient.inviteMember(serverId, who) };
  } catch (e) {
    return { error: errorText(e) || "邀请失败" };
  }
}

export interface BotGroup {
  device: string;
  bots: { bot_id: string; name?: string; avatar_url?: string | null }[];
}

/** The user's bots by device; null when the list could not be loaded. */
export async function loadBotGroups(userId: string): Promise<BotGroup[] | null> {
  try {
    const answer = await apiClient.getBots(userId);
    return (answer?.devices ?? []).map((d) => ({
      device: d.device_name || "未命名设备",
      bots: (d.bots ?? []).map((b) => ({ bot_id: b.bot_id, name: b.name, avatar_url: b.avatar_url })),
    }));
  } catch (e) {
    console.error("[CommunitySettings] Failed to load bots:", e);
    return null;
  }
}

/** Adds the bots one after another; false when one failed (the ones before it stay added). */
export async function addBots(serverId: string, botIds: string[]): Promise<boolean> {
  try {
    for (const id of botIds) await apiClient.addBotToCommunity(serverId, id);
    return true;
  } catch (e) {
    console.error("[CommunitySettings] Failed to add bot:", e);
    return false;
  }
}

export async function removeMember(serverId: string, userId: string): Promise<boolean> {
  try {
    await apiClient.removeMember(serverId, userId);
    return true;
  } catch (e) {
    console.error("[CommunitySettings] Failed to remove member:", e);
    return false;
  }
}

/** Dissolves the community and opens the first remaining one; the error text, or null on success. */
export async function dissolveCommunity(serverId: string): Promise<string | null> {
  try {
    await apiClient.deleteCommunity(serverId);
    const s = useAppStore.getState();
    const rest = s.servers.filter((c) => c.id !== serverId);
    s.setServers(rest);
    s.setCurrentServer(rest[0]?.id ?? "");
    return null;
  } catch (e) {
    return errorText(e);
  }
}
