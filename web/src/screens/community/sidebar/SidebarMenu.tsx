// The side column's right-click menus: of a community, a category, a channel and the user. Each item is
// enabled by the user's level in the open community; what an item does is the column's to decide.
import { ContextMenu, ContextMenuItem, ContextMenuSeparator, copyText, showToast } from "../../../kit";
import { type Community, useAppStore } from "../../../store";
import { atLeastMember, canManageChannel, canManageStructure, isOwner, ownLevel } from "../permissions";
import { holderOf, nameInTree } from "./sidebarActions";
import { initialOf } from "../../../shared";
import { mediaSrc } from "../../../native";

export type MenuType = "server" | "category" | "channel" | "user";
export interface MenuState {
  x: number;
  y: number;
  id: string;
  type: MenuType;
}

export type DialogType =
  "addCommunity" | "addChannel" | "addCategory" | "changeCategory" | "rename" | "serverSettings" | "channelSettings" | "addFriend";
export interface DialogState {
  type: DialogType;
  channelId?: string;
  channelType?: string;
  categoryId?: string;
  channelName?: string;
}

export interface SidebarMenuProps {
  menu: MenuState;
  current: Community | undefined;
  onClose: () => void;
  onOpenDialog: (next: DialogState) => void;
  onDelete: (id: string, kind: "category" | "channel") => void;
  onDissolveOrLeave: (community: Community) => void;
  onExport: (id: string, name: string) => void;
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

export function SidebarMenu(p: SidebarMenuProps) {
  const { menu, onClose } = p;
  const at = { x: menu.x, y: menu.y, onClose };
  const copyAndClose = (id: string) => {
    void copyText(id);
    onClose();
  };
  if (menu.type === "server") return <ServerMenu {...p} copy={copyAndClose} />;
  if (menu.type === "category" || menu.type === "channel") return <NodeMenu {...p} copy={copyAndClose} />;
  return <UserMenu {...at} />;
}

function UserMenu({ x, y, onClose }: { x: number; y: number; onClose: () => void }) {
  const user = useAppStore((s) => s.serverUser);
  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <MenuHeader icon={typeof user?.avatar === "string" ? user.avatar : undefined} name={user?.username || "用户"} id={user?.id ?? ""} />
      <div>
        <ContextMenuItem
          onClick={() => {
            useAppStore.getState().setUserSettingsOpen(true);
            onClose();
          }}
        >
          用户设置
        </ContextMenuItem>
      </div>
      <ContextMenuSeparator />
      <ContextMenuItem
        danger
        onClick={() => {
          onClose();
          useAppStore.getState().logout();
        }}
      >
        退出登录
      </ContextMenuItem>
    </ContextMenu>
  );
}

function ServerMenu({ menu, onClose, onOpenDialog, onDissolveOrLeave, copy }: SidebarMenuProps & { copy: (id: string) => void }) {
  const { id } = menu;
  const community = useAppStore((s) => s.servers).find((c) => c.id === id);
  const manage = canManageStructure(ownLevel(community));
  return (
    <ContextMenu x={menu.x} y={menu.y} onClose={onClose}>
      <MenuHeader icon={community?.icon} name={community?.name || "社团"} id={id} />
      <div>
        <ContextMenuItem disabled={!manage} onClick={() => onOpenDialog({ type: "serverSettings" })}>
          社团设置
        </ContextMenuItem>
        <ContextMenuItem
          disabled={!atLeastMember(ownLevel(community))}
          onClick={() => {
            showToast("邀请好友功能开发中", "info");
            onClose();
          }}
        >
          邀请好友
        </ContextMenuItem>
        <ContextMenuItem disabled={!manage} onClick={() => onOpenDialog({ type: "addCategory" })}>
          添加分类
        </ContextMenuItem>
        <ContextMenuItem disabled={!manage} onClick={() => onOpenDialog({ type: "addChannel" })}>
          添加频道
        </ContextMenuItem>
        <ContextMenuItem onClick={() => copy(id)}>复制社团ID</ContextMenuItem>
      </div>
      <ContextMenuSeparator />
      {community && (
        <ContextMenuItem danger onClick={() => onDissolveOrLeave(community)}>
          {isOwner(ownLevel(community)) ? "解散社团" : "退出社团"}
        </ContextMenuItem>
      )}
    </ContextMenu>
  );
}

/** A category's menu, or a channel's with its settings, members, category and export items. */
function NodeMenu({ menu, current, onClose, onOpenDialog, onDelete, onExport, copy }: SidebarMenuProps & { copy: (id: string) => void }) {
  const { id } = menu;
  const category = menu.type === "category";
  const label = nameInTree(current, id);
  const level = ownLevel(current);
  const structure = canManageStructure(level);
  const manage = canManageChannel(level);
  return (
    <ContextMenu x={menu.x} y={menu.y} onClose={onClose}>
      <MenuHeader name={label || (category ? "分类" : "频道")} id={id} />
      <div>
        <ContextMenuItem onClick={() => copy(id)}>{category ? "复制分类ID" : "复制频道ID"}</ContextMenuItem>
        <ContextMenuItem
          disabled={!structure}
          onClick={() => onOpenDialog({ type: "rename", channelId: id, channelType: category ? "category" : "group", channelName: label ?? "" })}
        >
          重命名
        </ContextMenuItem>
        {category ? (
          <>
            <ContextMenuItem disabled={!structure} onClick={() => onOpenDialog({ type: "addCategory" })}>
              添加分类
            </ContextMenuItem>
            <ContextMenuItem disabled={!structure} onClick={() => onOpenDialog({ type: "addChannel", categoryId: id })}>
              添加频道
            </ContextMenuItem>
          </>
        ) : (
          <>
            <ContextMenuItem disabled={!manage} onClick={() => onOpenDialog({ type: "channelSettings", channelId: id, channelName: label ?? "" })}>
              频道设置
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!manage}
              onClick={() => {
                useAppStore.getState().setAddMembersModal({ open: true, channelId: id, channelName: label ?? "" });
                onClose();
              }}
            >
              添加成员
            </ContextMenuItem>
            <ContextMenuItem disabled={!structure} onClick={() => onOpenDialog({ type: "addChannel" })}>
              添加频道
            </ContextMenuItem>
            <ContextMenuItem
              disabled={!structure}
              onClick={() => onOpenDialog({ type: "changeCategory", channelId: id, categoryId: holderOf(current, id), channelName: label })}
            >
              关联分类
            </ContextMenuItem>
            <ContextMenuItem disabled={!manage} onClick={() => onExport(id, label || "聊天记录")}>
              导出聊天记录
            </ContextMenuItem>
          </>
        )}
      </div>
      <ContextMenuSeparator />
      <ContextMenuItem danger disabled={!structure} onClick={() => onDelete(id, category ? "category" : "channel")}>
        删除
      </ContextMenuItem>
    </ContextMenu>
  );
}
