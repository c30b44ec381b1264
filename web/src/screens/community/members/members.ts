// Loading the open conversation's members into the store, and grouping them for the sidebar.
import { apiClient, type ChannelMember } from "../../../api";
import { type MemberInfo, type SenderType, useAppStore } from "../../../store";
import { levelFromRole } from "../permissions";

export const MISSING_ACCOUNT = "账号不存在";

/** A member as the community's member list gives it. */
export interface CommunityMemberRecord {
  user_id: string;
  username?: string;
  name?: string;
  role?: string;
  user_type?: string;
  avatar?: string | null;
  online_status?: string;
  permission_level?: number;
  identity_group_id?: string | null;
  identity_group_color?: string | null;
  joined_at?: string;
}

export const isBotMember = (m: { user_type?: string; role?: string }) => m.user_type === "bot" || m.role === "bot";
export const memberDisplayName = (m: { username?: string; name?: string }) => m.username || m.name || "未知";

/** The member's level: the recorded one, else a bot's 2, else the one its role stands for. */
export const currentLevel = (m: CommunityMemberRecord) => m.permission_level ?? (isBotMember(m) ? 2 : levelFromRole(m.role));

export const STATUS_ORDER: Record<string, number> = { online: 0, busy: 1, idle: 2, invisible: 3, offline: 3 };
const statusRank = (s: string | undefined) => STATUS_ORDER[s ?? ""] ?? 3;

type Standing = Pick<
  MemberInfo,
  "avatar" | "permissionLevel" | "identityGroupId" | "identityGroupName" | "identityGroupColor" | "identityGroupSortOrder"
>;

/** A member record's picture, level and identity group, as every member list keeps them. */
export function memberStanding(m: ChannelMember): Standing {
  return {
    avatar: m.avatar ?? undefined,
    permissionLevel: m.permission_level,
    identityGroupId: m.identity_group_id ?? null,
    identityGroupName: m.identity_group_name ?? null,
    identityGroupColor: m.identity_group_color ?? null,
    identityGroupSortOrder: m.identity_group_sort_order ?? null,
  };
}

function channelMember(m: ChannelMember): MemberInfo {
  const name = typeof m.name === "string" && m.name !== "" && m.name !== "Unknown" ? m.name : MISSING_ACCOUNT;
  return {
    id: String(m.member_id ?? m.user_id ?? ""),
    name,
    memberType: (m.member_type as SenderType) || "user",
    status: "online",
    ...memberStanding(m),
  };
}

/**
 * A community channel's or a group chat's members with their states. When the status query fails a
 * channel keeps everyone "online"; a group chat still takes its bots' states.
 */
export async function loadChannelMembers(channelId: string, groupChat = false): Promise<void> {
  try {
    const raw = await apiClient.getChannelMembers(channelId);
    const store = useAppStore.getState();
    store.setMemberAvatars(
      channelId,
      raw.map((m) => ({ user_id: String(m.member_id ?? m.user_id ?? ""), avatar: m.avatar })),
    );
    const list = raw.map(channelMember);
    if (list.length > 0) {
      const bots = () => {
        const known = useAppStore.getState().botOnlineStatuses;
        for (const m of list) if (m.memberType === "bot") m.status = known[m.id] ?? "offline";
      };
      try {
        const states = await apiClient.batchGetOnlineStatus(list.filter((m) => m.memberType !== "bot").map((m) => m.id));
        for (const m of list) if (m.memberType !== "bot") m.status = states[m.id] ?? "offline";
        bots();
      } catch (e) {
        console.warn("[MemberList] Failed to resolve member status:", e);
        if (groupChat) bots();
      }
    }
    for (const m of list) if (m.name === MISSING_ACCOUNT) m.status = "offline";
    useAppStore.getState().setMembers(list);
  } catch (e) {
    console.error(groupChat ? "[MemberList] Failed to load group chat members:" : "[MemberList] Failed to load channel members:", e);
  }
}

export interface DmMemberInfo extends MemberInfo {
  deviceName?: string;
}

export async function loadDmMembers(dmId: string): Promise<void> {
  try {
    const raw = await apiClient.getDmChannelMembers(dmId);
    const list: DmMemberInfo[] = raw.map((m) => {
      const id = String(m.user_id);
      const bot = m.member_type === "bot" || /^\d{9}$/.test(id);
      return {
        id,
        name: m.name || m.username || "未知用户",
        memberType: bot ? "bot" : (m.member_type as SenderType) || "user",
        status: bot ? "online" : "offline",
        avatar: m.avatar ?? undefined,
        deviceName: m.device_name,
      };
    });
    const users = list.filter((m) => m.memberType !== "bot");
    if (users.length > 0) {
      try {
        const states = await apiClient.batchGetOnlineStatus(users.map((m) => m.id));
        for (const m of users) m.status = states[m.id] ?? "offline";
      } catch (e) {
        console.warn("[MemberList] Failed to resolve DM user status:", e);
      }
    }
    const known = useAppStore.getState().botOnlineStatuses;
    for (const m of list) if (m.memberType === "bot") m.status = known[m.id] ?? "offline";
    const store = useAppStore.getState();
    store.setMembers(list);
    store.setMemberAvatars(
      dmId,
      list.map((m) => ({ user_id: m.id, avatar: m.avatar })),
    );
  } catch (e) {
    console.error("[MemberList] Failed to load DM members:", e);
  }
}

export interface MemberGroup {
  /** null for the owner's row, which has no heading. */
  key: string | null;
  title: string | null;
  color: string | null;
  members: MemberInfo[];
}

const UNGROUPED = "— 未分组 —";

/** The sidebar's sections: the owner alone, identity groups by sort order, the ungrouped last. */
export function groupMembers(members: MemberInfo[], search: string): MemberGroup[] {
  const needle = search.toLowerCase();
  const kept = members.filter((m) => m.name.toLowerCase().includes(needle));
  const byStatus = (list: MemberInfo[]) =>
    list
      .map((m, i) => ({ m, i }))
      .sort((a, b) => statusRank(a.m.status) - statusRank(b.m.status) || a.i - b.i)
      .map((x) => x.m);

  const owner = kept.find((m) => m.permissionLevel === 5);
  const rest = kept.filter((m) => m !== owner);
  const groups = new Map<string, MemberInfo[]>();
  const ungrouped: MemberInfo[] = [];
  for (const m of rest) {
    const id = m.identityGroupId;
    if (id === null || id === undefined || id === "") ungrouped.push(m);
    else {
      const key = String(id);
      groups.set(key, [...(groups.get(key) ?? []), m]);
    }
  }
  const sections: MemberGroup[] = [];
  if (owner) sections.push({ key: null, title: null, color: null, members: [owner] });
  const ordered = [...groups.entries()]
    .map(([key, list], i) => ({ key, list, i, order: list[0].identityGroupSortOrder ?? 999 }))
    .sort((a, b) => a.order - b.order || a.i - b.i);
  for (const g of ordered) {
    const first = g.list[0];
    sections.push({ key: g.key, title: first.identityGroupName || g.key, color: first.identityGroupColor ?? null, members: byStatus(g.list) });
  }
  if (ungrouped.length > 0) sections.push({ key: "", title: UNGROUPED, color: null, members: byStatus(ungrouped) });
  return sections;
}
