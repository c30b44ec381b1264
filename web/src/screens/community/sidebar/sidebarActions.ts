// The side column's calls and decisions: the rail, the tree, moving between channels and views, and the
// menus' and dialogs' steps (creating, renaming, moving, deleting, dissolving, leaving).
import { apiClient, type WireChannel } from "../../../api";
import { showToast } from "../../../kit";
import { markLastRead } from "../../../realtime";
import { byLastMessageDesc, communityOf, errorText, settleChannel } from "../../../shared";
import { type ChannelNode, type Community, isCategory, useAppStore } from "../../../store";
import { isOwner, ownLevel } from "../permissions";
import { groupChannelIds, moveTo, moveToCategory, reorderChannels } from "./tree";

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

/**
 * Every community with its channels from the service, the unread counts of all channels merged into the
 * store. The tree keeps each channel's bot mention rule, which the bridges read as the default.
 */
export async function rebuildTree(userId: string): Promise<Community[]> {
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  const trees = await Promise.all(communities.map((c) => apiClient.getChannels(c.id)));
  try {
    const counts = await apiClient.getChannelUnreadBatch(trees.flatMap(groupChannelIds));
    const s = useAppStore.getState();
    s.setChannelUnreadCounts({ ...s.channelUnreadCounts, ...counts });
  } catch (e) {
    console.error("[Sidebar] Failed to fetch channel unread batch:", e);
  }
  return communities.map((c, i) => communityOf(c, (trees[i] ?? []).map(settleChannel)));
}
