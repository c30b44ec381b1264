// The left column of the main window: the rail of communities, the channel tree of the current one (or the
// conversations in the messages view), the bottom bar, and the dialogs and menus that change the tree.
import { ChevronDown, ChevronRight, MessageSquare, Plus, Settings, Users } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ComponentType, type DragEvent, type MouseEvent } from "react";
import { apiClient, type WireChannel } from "../../api";
import { ContextMenu, ContextMenuItem, ContextMenuSeparator, showToast } from "../../kit";
import { type Community, isCategory, useAppStore } from "../../store";
import { ChannelRow } from "./ChannelRow";
import { ChannelSettings } from "./ChannelSettings";
import { CommunitySettings } from "./CommunitySettings";
import { byLastMessageDesc, loadDirectMessages, markLastRead } from "./directMessages";
import { DMChannelList } from "./DMChannelList";
import { ExportChatDialog } from "./ExportChatDialog";
import { atLeastMember, canManageChannel, canManageStructure, isOwner, ownLevel } from "./permissions";
import {
  AddCommunityDialog,
  AvatarPickerContext,
  AvatarPickerSlot,
  CategoryChoice,
  ChangeCategoryDialog,
  type CommunityAvatarPickerLike,
  type CreateOrJoinView,
  NameDialog,
} from "./SidebarDialogs";
import { flattenTree, moveTo, moveToCategory, rebuildTree, reorderChannels } from "./tree";
import { ConfirmBox, copyText, mediaSrc } from "./ui";
import { errorText, initialOf, statusColour } from "../../shared";

type MenuType = "server" | "category" | "channel" | "user";
interface MenuState {
  x: number;
  y: number;
  id: string;
  type: MenuType;
}
type DialogType =
  | "addCommunity"
  | "addChannel"
  | "addCategory"
  | "changeCategory"
  | "rename"
  | "serverSettings"
  | "channelSettings"
  | "addFriend";
interface DialogState {
  type: DialogType;
  channelId?: string;
  channelType?: string;
  categoryId?: string;
  channelName?: string;
}
interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => Promise<void> | void;
}

const RAIL_MENU_WIDTH = 220;
const RAIL_MENU_HEIGHT = 300;


/** "/avatars/team_avatars/AABB.jpg" with AA 01-08 and BB 01-10. */
function randomTeamAvatar(): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const aa = 1 + Math.floor(Math.random() * 8);
  const bb = 1 + Math.floor(Math.random() * 10);
  return `/avatars/team_avatars/${two(aa)}${two(bb)}.jpg`;
}

/** A node's name anywhere in the community's tree. */
function nameInTree(community: Community | undefined, id: string): string | undefined {
  for (const n of community?.channels ?? []) {
    if (n.id === id) return n.name;
    const child = n.channels?.find((c) => c.id === id);
    if (child) return child.name;
  }
  return undefined;
}

function CommunityIcon({ community, size = "h-12 w-12" }: { community: Community; size?: string }) {
  const src = mediaSrc(community.icon);
  return src ? (
    <img src={src} alt="" className={`${size} rounded-[inherit] object-cover`} />
  ) : (
    <span className="text-lg font-semibold">{initialOf(community.name, "S")}</span>
  );
}

function MenuHeader({ icon, name, id }: { icon?: string; name: string; id: string }) {
  const src = mediaSrc(icon);
  return (
    <div className="flex items-center gap-2 px-4">
      <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
        {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : initialOf(name, "S")}
      </span>
      <span className="min-w-0">
        <span className="block truncate text-sm font-semibold text-gray-900">{name}</span>
        <span className="block truncate font-mono text-[11px] text-gray-400">{id}</span>
      </span>
    </div>
  );
}


export interface SidebarProps {
  /** The community avatar picker (it lives with the other avatar screens). */
  avatarPicker?: ComponentType<CommunityAvatarPickerLike>;
  /** The add-friend dialog of the messages view's shortcut (it lives with the friends screens). */
  addFriendDialog?: ComponentType<{ isOpen: boolean; onClose: () => void }>;
}

export function Sidebar({ avatarPicker, addFriendDialog }: SidebarProps) {
  return (
    <AvatarPickerContext.Provider value={avatarPicker}>
      <SidebarBody addFriendDialog={addFriendDialog} />
    </AvatarPickerContext.Provider>
  );
}

function SidebarBody({ addFriendDialog: AddFriend }: Pick<SidebarProps, "addFriendDialog">) {
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const dmMode = useAppStore((s) => s.dmMode);
  const viewMode = useAppStore((s) => s.viewMode);
  const collapsed = useAppStore((s) => s.collapsedCategories);
  const unread = useAppStore((s) => s.channelUnreadCounts);
  const user = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);
  const settingsOpen = useAppStore((s) => s.userSettingsOpen);

  const current = servers.find((c) => c.id === currentServerId);
  const level = ownLevel(current);
  const structure = canManageStructure(level);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [confirmBusy, setConfirmBusy] = useState(false);
  const [exportTarget, setExportTarget] = useState<{ id: string; name: string } | null>(null);
  const [name, setName] = useState("");
  const [category, setCategory] = useState("");
  const [categories, setCategories] = useState<WireChannel[]>([]);
  const [view, setView] = useState<CreateOrJoinView>(null);
  const [inviteCode, setInviteCode] = useState("");
  const [dialogError, setDialogError] = useState("");
  const [busy, setBusy] = useState(false);
  const [newAvatar, setNewAvatar] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [dragChannel, setDragChannel] = useState<string | null>(null);
  const [overChannel, setOverChannel] = useState<string | null>(null);
  const [dragServer, setDragServer] = useState<string | null>(null);
  const [overServer, setOverServer] = useState<string | null>(null);
  const serverDrag = useRef<{ dragged: string | null; target: string | null }>({ dragged: null, target: null });

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeDialog = () => {
    setDialog(null);
    setName("");
  };

  const loadCategories = useCallback((communityId: string | null) => {
    if (!communityId) {
      setCategories([]);
      return;
    }
    apiClient
      .getCategories(communityId)
      .then((list) => setCategories(Array.isArray(list) ? list : []))
      .catch(() => setCategories([]));
  }, []);

  useEffect(() => loadCategories(currentServerId), [currentServerId, loadCategories]);

  // The conversations and their history, once per signed-in user.
  const userId = user?.id ?? null;
  useEffect(() => {
    if (userId) void loadDirectMessages(userId);
  }, [userId]);

  const openDialog = (next: DialogState) => {
    setMenu(null);
    if (next.type === "addChannel" || next.type === "changeCategory") {
      setCategory(next.categoryId ?? "");
      loadCategories(currentServerId);
    }
    setDialog(next);
  };

  // ---- opening a channel --------------------------------------------------------------------------

  const openChannel = async (id: string) => {
    const s = useAppStore.getState();
    s.setCurrentChannel(id);
    s.clearChannelUnread(id);
    await markLastRead(id, (channel, last) => apiClient.updateChannelReadStatus(channel, last), "[Sidebar] Failed to mark channel read:");
  };

  // ---- bottom bar ----------------------------------------------------------------------------------

  const showCommunities = () => {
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
  };

  const toggleMessages = () => {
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
  };

  // ---- creating, renaming, moving --------------------------------------------------------------------

  const createCommunity = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    const uid = useAppStore.getState().serverUser?.id;
    if (!uid) {
      setDialogError("请先登录");
      return;
    }
    setBusy(true);
    setDialogError("");
    try {
      await apiClient.createCommunity(trimmed, newAvatar, uid);
      useAppStore.getState().replaceServers(await rebuildTree(uid));
      setDialog(null);
      setName("");
      setNewAvatar("");
    } catch (e) {
      setDialogError(errorText(e) || "创建失败");
    } finally {
      setBusy(false);
    }
  };

  const createChannel = async () => {
    const trimmed = name.trim();
    if (!currentServerId || !trimmed) return;
    if (!category) {
      showToast("请先创建分类");
      return;
    }
    try {
      const created = await apiClient.createChannel(currentServerId, trimmed, "group", category);
      if (!created?.id) {
        showToast("创建频道失败：服务器返回数据异常");
        return;
      }
      useAppStore.getState().addChannel(currentServerId, created);
      setName("");
      setCategory("");
      setDialog(null);
      setMenu(null);
    } catch (e) {
      showToast(`创建频道失败：${errorText(e) || "请重试"}`);
    }
  };

  const createCategory = async () => {
    const trimmed = name.trim();
    if (!currentServerId || !trimmed) return;
    try {
      const created = await apiClient.createCategory(currentServerId, trimmed);
      if (!created?.id) {
        showToast("创建分类失败：服务器返回数据异常");
        return;
      }
      setCategories((list) => [...list, created]);
      useAppStore
        .getState()
        .addCategory(currentServerId, { ...created, category_id: undefined, channels: [], type: "category" });
      closeDialog();
    } catch (e) {
      showToast(`创建分类失败：${errorText(e) || "请重试"}`);
    }
  };

  const changeCategory = async () => {
    if (!currentServerId) {
      showToast("修改分类失败：未选择社团");
      return;
    }
    const channelId = dialog?.channelId;
    if (!channelId) {
      showToast("修改分类失败：频道ID丢失");
      return;
    }
    try {
      await apiClient.updateChannel(channelId, { category_id: category });
      const s = useAppStore.getState();
      s.replaceServers(
        s.servers.map((c) => (c.id === currentServerId ? { ...c, channels: moveToCategory(c.channels, channelId, category) } : c)),
      );
      setDialog(null);
    } catch (e) {
      showToast(`修改分类失败：${errorText(e) || "未知错误"}`);
    }
  };

  const rename = async () => {
    const trimmed = name.trim();
    if (!currentServerId || !dialog?.channelId || !trimmed) return;
    const { channelId, channelType } = dialog;
    try {
      if (channelType === "category") {
        await apiClient.updateCategory(channelId, { name: trimmed });
        useAppStore.getState().renameCategory(currentServerId, channelId, trimmed);
      } else {
        await apiClient.updateChannel(channelId, { name: trimmed });
        useAppStore.getState().renameChannel(currentServerId, channelId, trimmed);
      }
    } catch (e) {
      showToast(errorText(e) || "重命名失败");
    }
    closeDialog();
  };

  // ---- deleting, dissolving, leaving -----------------------------------------------------------------

  const confirmThen = (c: Confirmation) => setConfirmation(c);
  const endConfirmation = () => {
    setConfirmation(null);
    setMenu(null);
  };

  const askDelete = (id: string, kind: "category" | "channel") => {
    const label = nameInTree(current, id) ?? "此频道";
    const serverId = currentServerId;
    if (!serverId) return;
    confirmThen(
      kind === "category"
        ? {
            title: "确认删除分类",
            message: `确定要删除分类 "${label}" 吗？分类下的频道不会被删除。`,
            confirmText: "删除",
            onConfirm: async () => {
              try {
                await apiClient.deleteCategory(id);
                useAppStore.getState().deleteCategory(serverId, id);
                setCategories((list) => list.filter((c) => c.id !== id));
              } catch {
                showToast("删除失败，请重试");
              }
              endConfirmation();
            },
          }
        : {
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
              endConfirmation();
            },
          },
    );
  };

  const askDissolveOrLeave = (community: Community) => {
    const dropIt = () => {
      const s = useAppStore.getState();
      s.setServers(s.servers.filter((c) => c.id !== community.id));
      endConfirmation();
    };
    if (isOwner(ownLevel(community))) {
      confirmThen({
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
      });
    } else {
      confirmThen({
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
      });
    }
  };

  const runConfirmation = async () => {
    if (!confirmation || confirmBusy) return;
    setConfirmBusy(true);
    try {
      await confirmation.onConfirm();
    } finally {
      setConfirmBusy(false);
    }
  };

  // ---- drag and drop -------------------------------------------------------------------------------

  const dropChannel = (targetId: string) => {
    const dragged = dragChannel;
    setDragChannel(null);
    setOverChannel(null);
    if (!dragged || !current) return;
    const channels = reorderChannels(current, dragged, targetId);
    if (!channels) return;
    const s = useAppStore.getState();
    s.replaceServers(s.servers.map((c) => (c.id === current.id ? { ...c, channels } : c)));
  };

  const reorderServers = (dragged: string | null, target: string | null) => {
    serverDrag.current = { dragged: null, target: null };
    setDragServer(null);
    setOverServer(null);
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
  };

  // ---- menus ---------------------------------------------------------------------------------------

  const openServerMenu = (e: MouseEvent, community: Community, fromRail: boolean) => {
    e.preventDefault();
    let { clientX: x, clientY: y } = e;
    if (fromRail) {
      if (x + RAIL_MENU_WIDTH > window.innerWidth) x = window.innerWidth - RAIL_MENU_WIDTH - 10;
      if (y + RAIL_MENU_HEIGHT > window.innerHeight) y = window.innerHeight - RAIL_MENU_HEIGHT - 10;
    }
    useAppStore.getState().setCurrentServer(community.id);
    setMenu({ x, y, id: community.id, type: "server" });
  };

  const openMenu = (e: MouseEvent, id: string, type: MenuType) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, id, type });
  };

  const copyAndClose = (id: string) => {
    void copyText(id);
    setMenu(null);
  };

  const holderOf = (channelId: string): string =>
    current?.channels.find((n) => isCategory(n) && n.channels?.some((c) => c.id === channelId))?.id ?? "";

  const renderMenu = () => {
    if (!menu) return null;
    const { id } = menu;
    if (menu.type === "server") {
      const community = servers.find((c) => c.id === id);
      const lv = ownLevel(community);
      return (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          <MenuHeader icon={community?.icon} name={community?.name || "社团"} id={id} />
          <div>
            <ContextMenuItem disabled={!canManageStructure(lv)} onClick={() => openDialog({ type: "serverSettings" })}>
              社团设置
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!atLeastMember(lv)}
              onClick={() => {
                showToast("邀请好友功能开发中", "info");
                setMenu(null);
              }}
            >
              邀请好友
            </ContextMenuItem>
            <ContextMenuItem disabled={!canManageStructure(lv)} onClick={() => openDialog({ type: "addCategory" })}>
              添加分类
            </ContextMenuItem>
            <ContextMenuItem disabled={!canManageStructure(lv)} onClick={() => openDialog({ type: "addChannel" })}>
              添加频道
            </ContextMenuItem>
            <ContextMenuItem onClick={() => copyAndClose(id)}>复制社团ID</ContextMenuItem>
          </div>
          <ContextMenuSeparator />
          {community && (
            <ContextMenuItem danger onClick={() => askDissolveOrLeave(community)}>
              {isOwner(lv) ? "解散社团" : "退出社团"}
            </ContextMenuItem>
          )}
        </ContextMenu>
      );
    }
    if (menu.type === "category") {
      const label = nameInTree(current, id);
      return (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          <MenuHeader name={label || "分类"} id={id} />
          <div>
            <ContextMenuItem onClick={() => copyAndClose(id)}>复制分类ID</ContextMenuItem>
            <ContextMenuItem
              disabled={!structure}
              onClick={() => {
                setName(label ?? "");
                openDialog({ type: "rename", channelId: id, channelType: "category" });
              }}
            >
              重命名
            </ContextMenuItem>
            <ContextMenuItem disabled={!structure} onClick={() => openDialog({ type: "addCategory" })}>
              添加分类
            </ContextMenuItem>
            <ContextMenuItem disabled={!structure} onClick={() => openDialog({ type: "addChannel", categoryId: id })}>
              添加频道
            </ContextMenuItem>
          </div>
          <ContextMenuSeparator />
          <ContextMenuItem danger disabled={!structure} onClick={() => askDelete(id, "category")}>
            删除
          </ContextMenuItem>
        </ContextMenu>
      );
    }
    if (menu.type === "channel") {
      const label = nameInTree(current, id);
      const manage = canManageChannel(level);
      return (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          <MenuHeader name={label || "频道"} id={id} />
          <div>
            <ContextMenuItem onClick={() => copyAndClose(id)}>复制频道ID</ContextMenuItem>
            <ContextMenuItem
              disabled={!structure}
              onClick={() => {
                setName(label ?? "");
                openDialog({ type: "rename", channelId: id, channelType: "group" });
              }}
            >
              重命名
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!manage}
              onClick={() => openDialog({ type: "channelSettings", channelId: id, channelName: label ?? "" })}
            >
              频道设置
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!manage}
              onClick={() => {
                useAppStore.getState().setAddMembersModal({ open: true, channelId: id, channelName: label ?? "" });
                setMenu(null);
              }}
            >
              添加成员
            </ContextMenuItem>
            <ContextMenuItem disabled={!structure} onClick={() => openDialog({ type: "addChannel" })}>
              添加频道
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!structure}
              onClick={() => openDialog({ type: "changeCategory", channelId: id, categoryId: holderOf(id), channelName: label })}
            >
              关联分类
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!manage}
              onClick={() => {
                setExportTarget({ id, name: label || "聊天记录" });
                setMenu(null);
              }}
            >
              导出聊天记录
            </ContextMenuItem>
          </div>
          <ContextMenuSeparator />
          <ContextMenuItem danger disabled={!structure} onClick={() => askDelete(id, "channel")}>
            删除
          </ContextMenuItem>
        </ContextMenu>
      );
    }
    return (
      <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
        <MenuHeader icon={typeof user?.avatar === "string" ? user.avatar : undefined} name={user?.username || "用户"} id={user?.id ?? ""} />
        <div>
          <ContextMenuItem
            onClick={() => {
              useAppStore.getState().setUserSettingsOpen(true);
              setMenu(null);
            }}
          >
            用户设置
          </ContextMenuItem>
        </div>
        <ContextMenuSeparator />
        <ContextMenuItem
          danger
          onClick={() => {
            setMenu(null);
            useAppStore.getState().logout();
          }}
        >
          退出登录
        </ContextMenuItem>
      </ContextMenu>
    );
  };

  // ---- layout --------------------------------------------------------------------------------------

  const entries = viewMode === "channels" && current ? flattenTree(current) : [];
  const rowProps = (id: string, channelName: string) => ({
    channel: { id, name: channelName },
    isActive: currentChannelId === id,
    isDragOver: overChannel === id,
    unreadCount: unread[id] ?? 0,
    onClick: () => void openChannel(id),
    onContextMenu: (e: MouseEvent) => openMenu(e, id, "channel"),
    onSettings: () => setDialog({ type: "channelSettings", channelId: id, channelName }),
    onDragStart: (e: DragEvent) => {
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", id);
      setDragChannel(id);
    },
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      setOverChannel(id);
    },
    onDragLeave: () => setOverChannel((o) => (o === id ? null : o)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      dropChannel(id);
    },
  });

  const avatarSrc = mediaSrc(typeof user?.avatar === "string" ? user.avatar : undefined);
  const avatarLetter = user?.username ? initialOf(String(user.username), "U") : "U";
  const communitiesActive = !dmMode && !settingsOpen;
  const messagesActive = dmMode && !settingsOpen;

  return (
    <div className="flex h-full w-full flex-col" data-testid="sidebar">
      <div className="flex min-h-0 flex-1">
        {!dmMode && (
          <div className="flex w-[72px] shrink-0 flex-col items-center gap-2 overflow-y-auto bg-[#1E1F22] py-3" data-testid="community-rail">
            {servers.map((c) => {
              const active = c.id === currentServerId;
              return (
                <div key={c.id} className="relative flex w-full justify-center">
                  {/* The open community's marker, as a new user reads it: a bar at the rail's edge. */}
                  <span className={`absolute left-0 top-1/2 w-1 -translate-y-1/2 rounded-r bg-white ${active ? "h-10" : "h-0"}`} />
                  <button
                    type="button"
                    draggable
                    title={c.name}
                    aria-label={c.name}
                    aria-pressed={active}
                    data-testid={`rail-${c.id}`}
                    className={`flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden transition-all ${
                      active ? "rounded-2xl bg-indigo-500 text-white" : "rounded-3xl bg-[#313338] text-[#DBDEE1] hover:rounded-2xl hover:bg-indigo-500"
                    } ${overServer === c.id ? "ring-2 ring-white" : ""}`}
                    onClick={() => useAppStore.getState().setCurrentServer(c.id)}
                    onContextMenu={(e) => openServerMenu(e, c, true)}
                    onDragStart={(e) => {
                      e.dataTransfer.effectAllowed = "move";
                      e.dataTransfer.setData("text/plain", c.id);
                      serverDrag.current = { dragged: c.id, target: null };
                      setDragServer(c.id);
                    }}
                    onDragOver={(e) => {
                      e.preventDefault();
                      if (!serverDrag.current.dragged) return;
                      serverDrag.current.target = c.id;
                      setOverServer(c.id);
                    }}
                    onDragLeave={() => setOverServer((o) => (o === c.id ? null : o))}
                    onDrop={(e) => {
                      e.preventDefault();
                      reorderServers(serverDrag.current.dragged ?? dragServer, c.id);
                    }}
                    onDragEnd={() => reorderServers(serverDrag.current.dragged, serverDrag.current.target)}
                  >
                    <CommunityIcon community={c} />
                  </button>
                </div>
              );
            })}
            <button
              type="button"
              title="社区·团队"
              className="flex h-12 w-12 shrink-0 items-center justify-center rounded-3xl bg-[#313338] text-green-500 hover:rounded-2xl hover:bg-green-600 hover:text-white"
              onClick={() => {
                if (view === "create" && !newAvatar) setNewAvatar(randomTeamAvatar());
                setDialog({ type: "addCommunity" });
              }}
            >
              <Plus className="h-6 w-6" />
            </button>
          </div>
        )}
        <div className="flex min-w-0 flex-1 flex-col bg-[#2B2D31]">
          <button
            type="button"
            className="flex h-12 shrink-0 items-center border-b border-[#1F2023] px-4 text-left text-[15px] font-semibold text-white hover:bg-[#35373C]"
            data-testid="panel-header"
            onClick={() => !dmMode && current && setDialog({ type: "serverSettings" })}
            onContextMenu={(e) => {
              if (!dmMode && current) openServerMenu(e, current, false);
              else e.preventDefault();
            }}
          >
            <span className="truncate">{dmMode ? "消息" : (current?.name ?? "")}</span>
          </button>
          <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3" data-testid="channel-tree">
            {dmMode ? (
              <DMChannelList
                onOpenAddFriend={() => setDialog({ type: "addFriend" })}
                onOpenBotManager={() => useAppStore.getState().setUserSettingsOpen(true, "bots")}
                onOpenCustomerService={() => useAppStore.getState().setUserSettingsOpen(true, "support")}
              />
            ) : (
              entries.map((entry, i) => {
                const { id, name: label } = entry.channel;
                if (entry.type === "category") {
                  const closed = collapsed.includes(id);
                  return (
                    <div key={`cat-${id}`} className={i > 0 ? "mt-3 border-t border-[#3F4147] pt-3" : ""}>
                      <div
                        role="button"
                        tabIndex={0}
                        data-testid={`category-row-${id}`}
                        className="group flex h-6 cursor-pointer items-center gap-1 px-0.5 text-xs font-semibold uppercase tracking-wide text-[#949BA4] hover:text-[#DBDEE1]"
                        onClick={() => useAppStore.getState().toggleCategoryCollapse(id)}
                        onContextMenu={(e) => openMenu(e, id, "category")}
                      >
                        {closed ? <ChevronRight className="h-3 w-3" /> : <ChevronDown className="h-3 w-3" />}
                        <span className="min-w-0 flex-1 truncate">{label}</span>
                        <button
                          type="button"
                          title="分类设置"
                          className="opacity-0 group-hover:opacity-100"
                          onClick={(e) => {
                            e.stopPropagation();
                            setDialog({ type: "channelSettings", channelId: id, channelName: label });
                          }}
                        >
                          <Settings className="h-3.5 w-3.5" />
                        </button>
                      </div>
                    </div>
                  );
                }
                if (entry.parentCategory && collapsed.includes(entry.parentCategory)) return null;
                return (
                  <div key={id} className={entry.parentCategory ? "mt-0.5" : "mt-0.5"}>
                    <ChannelRow {...rowProps(id, label)} />
                  </div>
                );
              })
            )}
          </div>
        </div>
      </div>

      <div className="flex h-[52px] shrink-0 items-center gap-1 bg-[#232428] px-2" data-testid="sidebar-bottom">
        <button
          type="button"
          aria-pressed={communitiesActive}
          className={`flex flex-1 items-center justify-center gap-1.5 rounded-md py-1.5 text-sm ${
            communitiesActive ? "bg-[#404249] text-white" : "text-[#B5BAC1] hover:bg-[#35373C]"
          }`}
          onClick={showCommunities}
        >
          <Users className="h-4 w-4" />
          群组
        </button>
        <button
          type="button"
          aria-pressed={messagesActive}
          className={`flex flex-1 items-center justify-center gap-1.5 rounded-md py-1.5 text-sm ${
            messagesActive ? "bg-[#404249] text-white" : "text-[#B5BAC1] hover:bg-[#35373C]"
          }`}
          onClick={toggleMessages}
        >
          <MessageSquare className="h-4 w-4" />
          消息
        </button>
        <button
          type="button"
          title="用户设置"
          data-testid="sidebar-user"
          className="relative ml-1 h-8 w-8 shrink-0 rounded-full"
          onClick={() => useAppStore.getState().setUserSettingsOpen(true)}
          onContextMenu={(e) => openMenu(e, user?.id ?? "", "user")}
        >
          <span className="flex h-8 w-8 items-center justify-center overflow-hidden rounded-full bg-indigo-500 text-sm font-semibold text-white">
            {avatarSrc ? <img src={avatarSrc} alt="" className="h-full w-full object-cover" /> : avatarLetter}
          </span>
          <span
            className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-[#232428] ${
              statusColour(userStatus)
            }`}
          />
        </button>
      </div>

      {renderMenu()}

      <AddCommunityDialog
        isOpen={dialog?.type === "addCommunity"}
        onClose={() => {
          setDialog(null);
          setName("");
          setInviteCode("");
          setDialogError("");
          setNewAvatar("");
        }}
        view={view}
        setView={(v) => {
          if (v === "create" && !newAvatar) setNewAvatar(randomTeamAvatar());
          setView(v);
        }}
        name={name}
        setName={setName}
        inviteCode={inviteCode}
        setInviteCode={setInviteCode}
        avatar={newAvatar}
        onAvatarClick={() => setPickerOpen(true)}
        error={dialogError}
        busy={busy}
        onCreate={() => void createCommunity()}
        onJoin={() => setDialogError("加入功能开发中")}
      />
      <AvatarPickerSlot
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          setNewAvatar(url);
          setPickerOpen(false);
        }}
        currentAvatar={newAvatar}
      />

      <NameDialog
        isOpen={dialog?.type === "addChannel"}
        title="创建频道"
        line="建立一个新的聊天频道，开始团队协作"
        placeholder="输入频道名称"
        confirmText="创建"
        value={name}
        onChange={setName}
        onSubmit={() => void createChannel()}
        onClose={closeDialog}
        confirmDisabled={!name.trim() || !category}
      >
        <CategoryChoice
          label="关联分类"
          noneText="请选择分类"
          emptyText="请先创建分类"
          categories={categories}
          value={category}
          onChange={setCategory}
        />
      </NameDialog>
      <NameDialog
        isOpen={dialog?.type === "addCategory"}
        title="创建分类"
        line="将频道分组管理，提高组织效率"
        placeholder="输入分类名称"
        confirmText="创建"
        value={name}
        onChange={setName}
        onSubmit={() => void createCategory()}
        onClose={closeDialog}
      />
      <NameDialog
        isOpen={dialog?.type === "rename"}
        title="重命名"
        line="输入新的名称"
        placeholder="输入新名称"
        confirmText="确认"
        value={name}
        onChange={setName}
        onSubmit={() => void rename()}
        onClose={closeDialog}
      />
      {dialog?.type === "changeCategory" && (
        <ChangeCategoryDialog
          channelName={dialog.channelName}
          categories={categories}
          value={category}
          onChange={setCategory}
          onClose={() => setDialog(null)}
          onSubmit={() => void changeCategory()}
        />
      )}

      {dialog?.type === "serverSettings" && currentServerId && (
        <CommunitySettings isOpen onClose={() => setDialog(null)} serverId={currentServerId} />
      )}
      {dialog?.type === "channelSettings" && currentServerId && dialog.channelId && (
        <ChannelSettings
          isOpen
          onClose={() => setDialog(null)}
          serverId={currentServerId}
          channelId={dialog.channelId}
          channelName={dialog.channelName ?? ""}
        />
      )}

      {AddFriend && <AddFriend isOpen={dialog?.type === "addFriend"} onClose={() => setDialog(null)} />}
      {exportTarget && <ExportChatDialog channelId={exportTarget.id} channelName={exportTarget.name} onClose={() => setExportTarget(null)} />}

      {confirmation && (
        <ConfirmBox
          title={confirmation.title}
          message={confirmation.message}
          confirmText={confirmation.confirmText}
          busy={confirmBusy}
          onConfirm={() => void runConfirmation()}
          onCancel={endConfirmation}
        />
      )}
    </div>
  );
}
