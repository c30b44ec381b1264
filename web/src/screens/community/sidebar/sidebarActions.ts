// The community screens' calls and decisions, in one place: a community's settings (its profile, the
// member list and its order, invitations, adding bots, removing members, dissolving it), a channel's
// settings (its members as the dialog lists them, name and description, the bots' mention rule, deleting
// or leaving it), the side column (the rail, the tree, the menus and the dialogs), and a member's menu.
import { useCallback, useEffect, useState } from "react";
import { apiClient, type ChannelMember, type IdentityGroup, type Invitation, type WireChannel } from "../../../api";
import { showToast } from "../../../kit";
import { markLastRead } from "../../../realtime";
import { byLastMessageDesc, errorText } from "../../../shared";
import { type ChannelNode, type Community, isCategory, type MemberInfo, useAppStore } from "../../../store";
import { type CommunityMemberRecord, isBotMember, memberDisplayName, memberStanding } from "../members/members";
import { isOwner, type MemberFeedback, ownLevel, safeColor } from "../permissions";
import { moveTo, moveToCategory, rebuildTree, reorderChannels } from "./tree";

// ==== A community's settings ====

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

// ==== A channel's settings ====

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

// ==== The side column ====

export interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => Promise<void> | void;
}

/** "/avatars/team_avatars/AABB.jpg" with AA 01-08 and BB 01-10. */
export function randomTeamAvatar(): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const aa = 1 + Math.floor(Math.random() * 8);
  const bb = 1 + Math.floor(Math.random() * 10);
  return `/avatars/team_avatars/${two(aa)}${two(bb)}.jpg`;
}

/** A node's name anywhere in the community's tree. */
export function nameInTree(community: Community | undefined, id: string): string | undefined {
  for (const n of community?.channels ?? []) {
    if (n.id === id) return n.name;
    const child = n.channels?.find((c) => c.id === id);
    if (child) return child.name;
  }
  return undefined;
}

/** The category holding a channel, "" for a top-level one. */
export function holderOf(community: Community | undefined, channelId: string): string {
  return community?.channels.find((n) => isCategory(n) && n.channels?.some((c) => c.id === channelId))?.id ?? "";
}

/** The community's categories; an empty list when there is none or the call fails. */
export async function loadCategories(communityId: string | null): Promise<WireChannel[]> {
  if (!communityId) return [];
  try {
    const list = await apiClient.getCategories(communityId);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

// ---- moving between channels and views -------------------------------------------------------------

export async function openChannel(id: string): Promise<void> {
  const s = useAppStore.getState();
  s.setCurrentChannel(id);
  s.clearChannelUnread(id);
  await markLastRead(id, (channel, last) => apiClient.updateChannelReadStatus(channel, last), "[Sidebar] Failed to mark channel read:");
}

/** "群组": the last community channel, else the first channel of the open (or first) community. */
export function showCommunities(): void {
  const s = useAppStore.getState();
  if (s.dmMode) s.setLastDMChannelId(s.currentChannelId);
  s.setDmMode(false);
  s.setViewMode("channels");
  if (s.lastCommunityChannelId) {
    s.setCurrentChannel(s.lastCommunityChannelId);
    return;
  }
  const community = s.servers.find((c) => c.id === s.currentServerId) ?? s.servers[0];
  const first = community?.channels.find((n) => n.type !== "category");
  if (first) s.setCurrentChannel(first.id);
}

/** "消息": back to the communities, or into the last (else the latest) conversation. */
export function toggleMessages(): void {
  const s = useAppStore.getState();
  if (s.dmMode) {
    s.setLastDMChannelId(s.currentChannelId);
    s.setDmMode(false);
    return;
  }
  s.setLastCommunityChannelId(s.currentChannelId);
  const all = [...s.dmChannels, ...s.groupChannels].sort(byLastMessageDesc);
  const pick = all.find((c) => c.id === s.lastDMChannelId) ?? all[0];
  if (pick) s.setCurrentChannel(pick.id);
  s.setDmMode(true);
}

// ---- creating, renaming, moving ----------------------------------------------------------------------

/** Creates a community and rebuilds the tree; the error text to show, or null on success. */
export async function createCommunity(name: string, avatar: string): Promise<string | null> {
  const uid = useAppStore.getState().serverUser?.id;
  if (!uid) return "请先登录";
  try {
    await apiClient.createCommunity(name, avatar, uid);
    useAppStore.getState().replaceServers(await rebuildTree(uid));
    return null;
  } catch (e) {
    return errorText(e) || "创建失败";
  }
}

/** True when the channel was created (failures are toasted). */
export async function createChannel(serverId: string, name: string, categoryId: string): Promise<boolean> {
  if (!categoryId) {
    showToast("请先创建分类");
    return false;
  }
  try {
    const created = await apiClient.createChannel(serverId, name, "group", categoryId);
    if (!created?.id) {
      showToast("创建频道失败：服务器返回数据异常");
      return false;
    }
    useAppStore.getState().addChannel(serverId, created);
    return true;
  } catch (e) {
    showToast(`创建频道失败：${errorText(e) || "请重试"}`);
    return false;
  }
}

/** The new category, or null (failures are toasted). */
export async function createCategory(serverId: string, name: string): Promise<WireChannel | null> {
  try {
    const created = await apiClient.createCategory(serverId, name);
    if (!created?.id) {
      showToast("创建分类失败：服务器返回数据异常");
      return null;
    }
    const node: ChannelNode = { ...created, category_id: undefined, channels: [], type: "category" };
    useAppStore.getState().addCategory(serverId, node);
    return created;
  } catch (e) {
    showToast(`创建分类失败：${errorText(e) || "请重试"}`);
    return null;
  }
}

/** True when the channel now sits under `categoryId` (failures are toasted). */
export async function changeCategory(serverId: string | null, channelId: string | undefined, categoryId: string): Promise<boolean> {
  if (!serverId) {
    showToast("修改分类失败：未选择社团");
    return false;
  }
  if (!channelId) {
    showToast("修改分类失败：频道ID丢失");
    return false;
  }
  try {
    await apiClient.updateChannel(channelId, { category_id: categoryId });
    const s = useAppStore.getState();
    s.replaceServers(s.servers.map((c) => (c.id === serverId ? { ...c, channels: moveToCategory(c.channels, channelId, categoryId) } : c)));
    return true;
  } catch (e) {
    showToast(`修改分类失败：${errorText(e) || "未知错误"}`);
    return false;
  }
}

export async function renameNode(serverId: string, nodeId: string, kind: string | undefined, name: string): Promise<void> {
  try {
    if (kind === "category") {
      await apiClient.updateCategory(nodeId, { name });
      useAppStore.getState().renameCategory(serverId, nodeId, name);
    } else {
      await apiClient.updateChannel(nodeId, { name });
      useAppStore.getState().renameChannel(serverId, nodeId, name);
    }
  } catch (e) {
    showToast(errorText(e) || "重命名失败");
  }
}

/** Moves a dragged channel onto another's place in the open community. */
export function dropChannel(current: Community, draggedId: string, targetId: string): void {
  const channels = reorderChannels(current, draggedId, targetId);
  if (!channels) return;
  const s = useAppStore.getState();
  s.replaceServers(s.servers.map((c) => (c.id === current.id ? { ...c, channels } : c)));
}

/** Moves a community on the rail and stores the new order with the service. */
export function reorderServers(dragged: string | null, target: string | null): void {
  if (!dragged || !target || dragged === target) return;
  const s = useAppStore.getState();
  const from = s.servers.findIndex((c) => c.id === dragged);
  const to = s.servers.findIndex((c) => c.id === target);
  if (from < 0 || to < 0) return;
  const list = moveTo(s.servers, from, to);
  s.replaceServers(list);
  apiClient
    .reorderCommunities(list.map((c, i) => ({ id: c.id, sort_order: i })))
    .catch((e: unknown) => console.error("[Sidebar] Failed to persist server order:", e));
}

// ---- deleting, dissolving, leaving -------------------------------------------------------------------

/** The confirmation for deleting a category or channel; `done` runs after the attempt either way. */
export function deleteConfirmation(
  serverId: string,
  id: string,
  kind: "category" | "channel",
  label: string,
  onCategoryGone: (id: string) => void,
  done: () => void,
): Confirmation {
  if (kind === "category") {
    return {
      title: "确认删除分类",
      message: `确定要删除分类 "${label}" 吗？分类下的频道不会被删除。`,
      confirmText: "删除",
      onConfirm: async () => {
        try {
          await apiClient.deleteCategory(id);
          useAppStore.getState().deleteCategory(serverId, id);
          onCategoryGone(id);
        } catch {
          showToast("删除失败，请重试");
        }
        done();
      },
    };
  }
  return {
    title: "确认删除频道",
    message: `确定要删除频道 "${label}" 吗？此操作不可逆！`,
    confirmText: "删除",
    onConfirm: async () => {
      try {
        await apiClient.deleteChannel(id);
        useAppStore.getState().deleteChannel(serverId, id);
      } catch {
        showToast("删除失败，请重试");
      }
      done();
    },
  };
}

/** The owner dissolves the community, anyone else leaves it; `done` runs once it is gone. */
export function dissolveOrLeaveConfirmation(community: Community, done: () => void): Confirmation {
  const dropIt = () => {
    const s = useAppStore.getState();
    s.setServers(s.servers.filter((c) => c.id !== community.id));
    done();
  };
  if (isOwner(ownLevel(community))) {
    return {
      title: "确认解散社团",
      message: `确定要解散 "${community.name}" 吗？此操作不可逆！`,
      confirmText: "解散",
      onConfirm: async () => {
        try {
          await apiClient.deleteCommunity(community.id);
          dropIt();
        } catch (e) {
          showToast(`解散失败：${errorText(e)}`);
        }
      },
    };
  }
  return {
    title: "确认退出社团",
    message: `确定要退出 "${community.name}" 吗？`,
    confirmText: "退出",
    onConfirm: async () => {
      const uid = useAppStore.getState().serverUser?.id;
      if (!uid) return;
      try {
        await apiClient.leaveCommunity(community.id, uid);
        dropIt();
      } catch {
        showToast("退出失败，请重试");
      }
    },
  };
}

// ==== A member's menu: each step answers the outcome its host shows ====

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
