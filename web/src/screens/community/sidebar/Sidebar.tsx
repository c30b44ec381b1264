// The left column of the main window: the rail of communities, the channel tree of the current one (or the
// conversations in the messages view), the bottom bar, and the dialogs and menus that change the tree.
// The pieces draw; sidebarActions.ts holds the calls and decisions.
import { useCallback, useEffect, useState, type ComponentType, type MouseEvent } from "react";
import type { WireChannel } from "../../../api";
import { type Community, useAppStore } from "../../../store";
import { ChannelSettings } from "../channel_settings/ChannelSettings";
import { ChannelTree } from "./ChannelTree";
import { CommunityRail } from "./CommunityRail";
import { CommunitySettings } from "../community_settings/CommunitySettings";
import { SidebarBottom } from "./SidebarBottom";
import { AvatarPickerContext, type CommunityAvatarPickerLike } from "./SidebarDialogs";
import { type DialogState, type MenuState, type MenuType, SidebarMenu } from "./SidebarMenu";
import { type Confirmation, deleteConfirmation, dissolveOrLeaveConfirmation, loadCategories, nameInTree } from "./sidebarActions";
import { AddCommunityFlow, TreeDialog } from "./TreeDialogs";
import { ConfirmBox } from "../../../kit";

const RAIL_MENU_WIDTH = 220;
const RAIL_MENU_HEIGHT = 300;

/** What the messages view lends the side column (it lives in its own screen folder). */
export interface MessagesViewParts {
  /** The conversation list, shown in place of the channel tree. */
  List: ComponentType<{ onOpenAddFriend: () => void; onOpenBotManager: () => void; onOpenCustomerService: () => void }>;
  /** The transcript export, also offered in a channel's menu. */
  ExportDialog: ComponentType<{ channelId: string; channelName: string; onClose: () => void }>;
  /** Loads the conversations and their history once per signed-in user. */
  load: (userId: string) => Promise<void>;
}

export interface SidebarProps {
  /** The community avatar picker (it lives with the other avatar screens). */
  avatarPicker?: ComponentType<CommunityAvatarPickerLike>;
  /** The add-friend dialog of the messages view's shortcut (it lives with the friends screens). */
  addFriendDialog?: ComponentType<{ isOpen: boolean; onClose: () => void }>;
  messages: MessagesViewParts;
}

export function Sidebar({ avatarPicker, addFriendDialog, messages }: SidebarProps) {
  return (
    <AvatarPickerContext.Provider value={avatarPicker}>
      <SidebarBody addFriendDialog={addFriendDialog} messages={messages} />
    </AvatarPickerContext.Provider>
  );
}

/** The community's categories, loaded for each open community and again when a dialog needs them. */
function useCategories(communityId: string | null) {
  const [categories, setCategories] = useState<WireChannel[]>([]);
  const reload = useCallback((id: string | null) => {
    void loadCategories(id).then(setCategories);
  }, []);
  useEffect(() => reload(communityId), [communityId, reload]);
  return { categories, setCategories, reload };
}

function SidebarBody({ addFriendDialog: AddFriend, messages }: Pick<SidebarProps, "addFriendDialog" | "messages">) {
  const { List: DMChannelList, ExportDialog: ExportChatDialog, load: loadDirectMessages } = messages;
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const dmMode = useAppStore((s) => s.dmMode);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const current = servers.find((c) => c.id === currentServerId);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [confirmBusy, setConfirmBusy] = useState(false);
  const [exportTarget, setExportTarget] = useState<{ id: string; name: string } | null>(null);
  const { categories, setCategories, reload } = useCategories(currentServerId);

  // The conversations and their history, once per signed-in user.
  useEffect(() => {
    if (userId) void loadDirectMessages(userId);
  }, [userId, loadDirectMessages]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeDialog = () => setDialog(null);
  const openDialog = (next: DialogState) => {
    setMenu(null);
    if (next.type === "addChannel" || next.type === "changeCategory") reload(currentServerId);
    setDialog(next);
  };
  const endConfirmation = () => {
    setConfirmation(null);
    setMenu(null);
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
  const askDelete = (id: string, kind: "category" | "channel") => {
    if (!currentServerId) return;
    const label = nameInTree(current, id) ?? "此频道";
    const gone = (categoryId: string) => setCategories((list) => list.filter((c) => c.id !== categoryId));
    setConfirmation(deleteConfirmation(currentServerId, id, kind, label, gone, endConfirmation));
  };

  return (
    <div className="flex h-full w-full flex-col" data-testid="sidebar">
      <div className="flex min-h-0 flex-1">
        {!dmMode && <CommunityRail onMenu={(e, c) => openServerMenu(e, c, true)} onAdd={() => setDialog({ type: "addCommunity" })} />}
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
              <ChannelTree
                current={current}
                onMenu={openMenu}
                onSettings={(channelId, channelName) => setDialog({ type: "channelSettings", channelId, channelName })}
              />
            )}
          </div>
        </div>
      </div>

      <SidebarBottom onUserMenu={(e) => openMenu(e, userId ?? "", "user")} />

      {menu && (
        <SidebarMenu
          menu={menu}
          current={current}
          onClose={closeMenu}
          onOpenDialog={openDialog}
          onDelete={askDelete}
          onDissolveOrLeave={(community) => setConfirmation(dissolveOrLeaveConfirmation(community, endConfirmation))}
          onExport={(id, name) => {
            setExportTarget({ id, name });
            setMenu(null);
          }}
        />
      )}

      <AddCommunityFlow isOpen={dialog?.type === "addCommunity"} onClose={closeDialog} />
      {dialog && (
        <TreeDialog
          key={`${dialog.type}-${dialog.channelId ?? ""}`}
          dialog={dialog}
          serverId={currentServerId}
          categories={categories}
          onCategoryAdded={(created) => setCategories((list) => [...list, created])}
          onClose={closeDialog}
        />
      )}
      {dialog?.type === "serverSettings" && currentServerId && <CommunitySettings isOpen onClose={closeDialog} serverId={currentServerId} />}
      {dialog?.type === "channelSettings" && currentServerId && dialog.channelId && (
        <ChannelSettings
          isOpen
          onClose={closeDialog}
          serverId={currentServerId}
          channelId={dialog.channelId}
          channelName={dialog.channelName ?? ""}
        />
      )}
      {AddFriend && <AddFriend isOpen={dialog?.type === "addFriend"} onClose={closeDialog} />}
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
