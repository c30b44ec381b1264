// The member records and their rules: the names, levels and standing every member list shows, and the grouping
// of the open conversation's members for the member column.
import type { ChannelMember } from "../../../api";
import type { MemberInfo, SenderType } from "../../../store";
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

/** A channel member as the member column keeps it; a record without a usable name is an account that is gone. */
export function channelMember(m: ChannelMember): MemberInfo {
  const name = typeof m.name === "string" && m.name !== "" && m.name !== "Unknown" ? m.name : MISSING_ACCOUNT;
  return {
    id: String(m.member_id ?? m.user_id ?? ""),
    name,
    memberType: (m.member_type as SenderType) || "user",
    status: "online",
    ...memberStanding(m),
  };
}

export interface DmMemberInfo extends MemberInfo {
  deviceName?: string;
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
