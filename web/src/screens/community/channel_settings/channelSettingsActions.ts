// A channel's settings: its members as the dialog lists them, name and description, the bots' mention rule,
// deleting or leaving it.
import { useCallback, useEffect, useState } from "react";
import { apiClient, type ChannelMember } from "../../../api";
import { showToast } from "../../../kit";
import { errorText } from "../../../shared";
import { isCategory, type MemberInfo, useAppStore } from "../../../store";
import { memberStanding } from "../members/members";
import { safeColor } from "../permissions";

export function toMemberInfo(m: ChannelMember): MemberInfo {
  const type = m.member_type || (typeof m.user_type === "string" ? m.user_type : "");
  return {
    id: String(m.member_id || m.user_id || ""),
    name: m.name && m.name !== "Unknown" ? m.name : m.username || "未知",
    memberType: type === "bot" ? "bot" : "user",
    status: m.online_status || "offline",
    ...memberStanding(m),
  };
}

const CHANNEL_STATUS_RANK: Record<string, number> = { online: 0, busy: 1 };
const byStatus = (a: MemberInfo, b: MemberInfo) => (CHANNEL_STATUS_RANK[a.status ?? ""] ?? 2) - (CHANNEL_STATUS_RANK[b.status ?? ""] ?? 2);

export interface MemberSection {
  key: string;
  title: string;
  color: string;
  members: MemberInfo[];
}

/** Owners first, then the identity groups by sort order (none = 999), then the members without a group. */
export function groupMembers(members: MemberInfo[]): MemberSection[] {
  const owners = members.filter((m) => m.permissionLevel === 5);
  const rest = members.filter((m) => m.permissionLevel !== 5);
  const groups = new Map<string, MemberSection & { order: number }>();
  const loose: MemberInfo[] = [];
  for (const m of rest) {
    if (m.identityGroupId === null || m.identityGroupId === undefined || m.identityGroupId === "") {
      loose.push(m);
      continue;
    }
    const key = String(m.identityGroupId);
    const section = groups.get(key) ?? {
      key,
      title: m.identityGroupName || key,
      color: safeColor(m.identityGroupColor, "#72767D"),
      order: m.identityGroupSortOrder ?? 999,
      members: [],
    };
    section.members.push(m);
    groups.set(key, section);
  }
  const out: MemberSection[] = [];
  if (owners.length) out.push({ key: "owners", title: "", color: "", members: owners.sort(byStatus) });
  for (const g of [...groups.values()].sort((a, b) => a.order - b.order)) out.push({ ...g, members: g.members.sort(byStatus) });
  if (loose.length) out.push({ key: "loose", title: "未分组", color: "#72767D", members: loose.sort(byStatus) });
  return out;
}

/** The members tab's list, loaded whenever the tab opens; the search survives a tab switch. */
export function useChannelMembers(channelId: string, active: boolean) {
  const [members, setMembers] = useState<MemberInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const reload = useCallback(async () => {
    setLoading(true);
    try {
      setMembers((await apiClient.getChannelMembers(channelId)).map(toMemberInfo));
    } catch {
      setMembers([]);
    } finally {
      setLoading(false);
    }
  }, [channelId]);
  useEffect(() => {
    if (active) void reload();
  }, [active, reload]);
  return { members, loading, reload, search, setSearch };
}

export async function saveChannel(serverId: string, channelId: string, name: string, description: string): Promise<void> {
  try {
    await apiClient.updateChannel(channelId, { name, description });
    const s = useAppStore.getState();
    s.renameChannel(serverId, channelId, name);
    s.setChannelDescription(serverId, channelId, description);
  } catch (e) {
    showToast(`保存失败：${errorText(e)}`);
  }
}

/** The rule takes effect here at once; the service hears of it after. */
export function setBotRule(channelId: string, value: boolean): void {
  useAppStore.getState().setChannelBotRule(channelId, { allowBotAtMembers: value });
  apiClient.updateChannel(channelId, { allow_bot_at_members: value }).catch((e: unknown) => {
    // The rule stays as the user set it; the bridge reads the local value.
    console.error("[ChannelSettings] Failed to save bot rule:", e);
  });
}

/** The channel leaves the store only once the service agreed; the open one hands over to a sibling. */
function forgetChannel(serverId: string, channelId: string): void {
  const s = useAppStore.getState();
  const wasOpen = s.currentChannelId === channelId;
  s.deleteChannel(serverId, channelId);
  if (wasOpen) {
    const next = (useAppStore.getState().servers.find((c) => c.id === serverId)?.channels ?? []).find((n) => !isCategory(n) && n.id !== channelId);
    if (next) s.setCurrentChannel(next.id);
  }
}

/** The owner deletes the channel; true when it is gone (a failure is toasted). */
export async function deleteChannel(serverId: string, channelId: string): Promise<boolean> {
  try {
    await apiClient.deleteChannel(channelId);
    forgetChannel(serverId, channelId);
    return true;
  } catch (e) {
    showToast(`删除失败：${errorText(e)}`);
    return false;
  }
}

/** Anyone else leaves it; true when they are out (a failure is toasted). */
export async function leaveChannel(serverId: string, channelId: string, userId: string): Promise<boolean> {
  try {
    await apiClient.removeChannelMember(channelId, userId);
    forgetChannel(serverId, channelId);
    return true;
  } catch (e) {
    showToast(`退出失败：${errorText(e)}`);
    return false;
  }
}
