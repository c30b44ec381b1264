// The member lists' calls: loading the open conversation's members into the store, and the member menu's and
// pickers' steps, each answering the outcome its host shows.
import { apiClient, type IdentityGroup, type WireChannel } from "../../../api";
import { type SenderType, useAppStore } from "../../../store";
import type { MemberFeedback } from "../permissions";
import { channelMember, type CommunityMemberRecord, type DmMemberInfo, MISSING_ACCOUNT } from "./members";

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

export async function removeFromChannel(channelId: string, memberId: string): Promise<MemberFeedback> {
  try {
    await apiClient.removeChannelMember(channelId, memberId);
    return { type: "removedChannel", memberId };
  } catch {
    return { type: "error", message: "移出频道失败" };
  }
}

export async function removeFromCommunity(serverId: string, memberId: string): Promise<MemberFeedback> {
  try {
    await apiClient.removeMember(serverId, memberId);
    return { type: "removedCommunity", memberId };
  } catch {
    return { type: "error", message: "移出社团失败" };
  }
}

export async function setMemberLevel(serverId: string, memberId: string, level: number): Promise<MemberFeedback> {
  try {
    await apiClient.updateMemberPermission(serverId, memberId, level);
    return { type: "permissionChanged", memberId };
  } catch {
    return { type: "error", message: "更改权限失败" };
  }
}

export async function setMemberGroup(serverId: string, memberId: string, g: IdentityGroup): Promise<MemberFeedback> {
  try {
    await apiClient.updateMemberIdentityGroup(serverId, memberId, String(g.id));
    return { type: "identityGroupChanged", memberId, identityGroupId: String(g.id), identityGroupName: g.name, identityGroupColor: g.color ?? "" };
  } catch {
    return { type: "error", message: "更改身份组失败" };
  }
}

/** The community's identity groups; none when the call fails. */
export function loadIdentityGroups(serverId: string): Promise<IdentityGroup[]> {
  return apiClient.getIdentityGroups(serverId).catch(() => []);
}

/** A picker's change at the service; false (logged under the picker's name) when it failed. */
async function pickerStep(picker: string, step: () => Promise<unknown>): Promise<boolean> {
  try {
    await step();
    return true;
  } catch (e) {
    console.error(`[${picker}] Failed:`, e);
    return false;
  }
}

export function pickLevel(serverId: string, memberId: string, level: number): Promise<boolean> {
  return pickerStep("PermissionPicker", () => apiClient.updateMemberPermission(serverId, memberId, level));
}

export function pickIdentityGroup(serverId: string, memberId: string, groupId: string): Promise<boolean> {
  return pickerStep("IdentityGroupPicker", () => apiClient.updateMemberIdentityGroup(serverId, memberId, groupId));
}

interface JoinSection {
  id: string;
  name: string;
  channels: { id: string; name: string }[];
}

export interface JoinChoices {
  loose: { id: string; name: string }[];
  categories: JoinSection[];
}

/** Categories with children, and the channels outside any category. */
export function channelSections(nodes: WireChannel[]): JoinChoices {
  const loose: { id: string; name: string }[] = [];
  const categories: JoinSection[] = [];
  for (const n of nodes) {
    if (Array.isArray(n.channels)) {
      if (n.channels.length > 0) {
        categories.push({ id: n.id, name: n.name || "未命名分类", channels: n.channels.map((c) => ({ id: c.id, name: c.name })) });
      }
      continue;
    }
    const type = String(n.type || n.channel_type || "").toLowerCase();
    if (type && type !== "category") loose.push({ id: n.id, name: n.name });
  }
  return { loose, categories };
}

/** The channels a member can be added to; none when the list could not be loaded. */
export function loadJoinChoices(serverId: string): Promise<JoinChoices> {
  return apiClient.getChannels(serverId).then(channelSections, () => ({ loose: [], categories: [] }));
}

/** Adds the member to each channel in turn; a failed one is logged and the rest still tried. */
export async function addToChannels(member: CommunityMemberRecord, channelIds: string[]): Promise<void> {
  const bot = member.user_type === "bot";
  for (const channelId of channelIds) {
    try {
      await apiClient.addChannelMembers(channelId, {
        user_ids: bot ? [] : [member.user_id],
        bot_ids: bot ? [member.user_id] : [],
        role_ids: [],
      });
    } catch (e) {
      console.error("[ChannelJoinPicker] Failed for", channelId, e);
    }
  }
}
