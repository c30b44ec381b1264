// The messages view's column: four shortcuts, then every direct message and group chat, newest first, each
// with a context menu of its own; the dialogs for a new group chat and for exporting a conversation.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Bot, Headphones, UserPlus, Users } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from "react";
import { apiClient } from "../../api";
import { resetConversationSessions } from "../../bot_bridge";
import { ConfirmBox, ContextMenuItem, ContextMenuSeparator, copyText, isSubmitEnter, showToast, useOutsidePress } from "../../kit";
import { useAppStore } from "../../store";
import {
  type ConversationEntry,
  conversationEntries,
  createdByOther,
  dropConversation,
  isBotPeer,
  isOwnGroup,
  openConversation,
} from "./directMessages";
import { ExportChatDialog } from "./ExportChatDialog";
import { GroupChatDialog } from "./GroupChatDialog";
import { initialOf, unreadBadge } from "../../shared";
import { mediaSrc } from "../../native";

export interface DMChannelListProps {
  onOpenAddFriend: () => void;
  onOpenBotManager: () => void;
  onOpenCustomerService: () => void;
}

const ROW_HEIGHT = 52;
const MENU_WIDTH = 220;
const MENU_HEIGHT = 350;
const MENU_SPARE = 10;
const RENAME_LIMIT = 30;
const CELL_COLOURS = ["#5865F2", "#3BA55D", "#FAA61A", "#ED4245"];
const LETTER_COLOURS = ["#5865F2", "#3BA55D", "#FAA61A", "#ED4245", "#EB459E", "#9B59B6"];

/** A steady colour per conversation for its letter avatar. */
function letterColour(id: string): string {
  let h = 0;
  for (const ch of id) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return LETTER_COLOURS[h % LETTER_COLOURS.length];
}

// ---- avatars ------------------------------------------------------------------------------------------

/** A group chat without its own picture: the first four members' avatars, or coloured cells with its letter. */
export function GroupAvatarGrid({ name, avatars }: { name: string; avatars: string[] | undefined }) {
  const letters = Array.from(name);
  return (
    <span className="grid h-10 w-10 shrink-0 grid-cols-2 grid-rows-2 gap-px overflow-hidden rounded-full" data-testid="group-grid">
      {CELL_COLOURS.map((colour, i) => {
        const src = mediaSrc(avatars?.[i]);
        if (src) return <img key={i} src={src} alt="" className="h-full w-full object-cover" />;
        const letter = i === 0 || letters.length > i ? initialOf(name, "?") : "";
        return (
          <span key={i} className="flex items-center justify-center text-[9px] font-semibold text-white" style={{ backgroundColor: colour }}>
            {letter}
          </span>
        );
      })}
    </span>
  );
}

function ConversationAvatar({ entry, groupAvatars }: { entry: ConversationEntry; groupAvatars?: string[] }) {
  const src = mediaSrc(entry.avatar);
  if (src) return <img src={src} alt="" className="h-10 w-10 shrink-0 rounded-full object-cover" />;
  if (entry.kind === "group") return <GroupAvatarGrid name={entry.friendName ?? ""} avatars={groupAvatars} />;
  return (
    <span
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-base font-semibold text-white"
      style={{ backgroundColor: letterColour(entry.id) }}
    >
      {initialOf(entry.friendName, "?")}
    </span>
  );
}

function Crown() {
  return (
    <span title="对方是群主" aria-label="对方是群主" className="shrink-0 text-xs">
      👑
    </span>
  );
}

// ---- one row ------------------------------------------------------------------------------------------

export interface ConversationRowProps {
  entry: ConversationEntry;
  active: boolean;
  ownId: string | undefined;
  botOnline: boolean;
  groupAvatars?: string[];
  onOpen: (id: string) => void;
  onMenu: (e: MouseEvent, entry: ConversationEntry) => void;
}

export function ConversationRow({ entry, active, ownId, botOnline, groupAvatars, onOpen, onMenu }: ConversationRowProps) {
  const badge = unreadBadge(entry.unreadCount);
  return (
    <button
      type="button"
      data-testid={`dm-row-${entry.id}`}
      data-active={active ? "true" : "false"}
      className={`flex w-full items-center gap-3 rounded px-2 text-left ${active ? "bg-[#404249]" : "hover:bg-[#35373C]"}`}
      style={{ height: ROW_HEIGHT - 4 }}
      onClick={() => onOpen(entry.id)}
      onContextMenu={(e) => onMenu(e, entry)}
    >
      <span className="relative shrink-0">
        <ConversationAvatar entry={entry} groupAvatars={groupAvatars} />
        {entry.kind === "dm" && isBotPeer(entry.friendId) && (
          <span
            data-testid="presence-dot"
            data-online={botOnline ? "true" : "false"}
            className={`absolute -right-0.5 -bottom-0.5 h-3 w-3 rounded-full border-2 border-[#2B2D31] ${botOnline ? "bg-green-500" : "bg-gray-500"}`}
          />
        )}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-1">
          <span className={`truncate text-[15px] ${active ? "text-white" : "text-[#DBDEE1]"}`}>{entry.friendName}</span>
          {entry.kind === "dm" && createdByOther(entry, ownId) && <Crown />}
        </span>
        <span className="block truncate text-xs text-[#949BA4]">{entry.lastMessage}</span>
      </span>
      {badge && (
        <span className="shrink-0 rounded-full bg-[#F23F43] px-1.5 text-xs font-semibold leading-5 text-white" data-testid="unread-badge">
          {badge}
        </span>
      )}
    </button>
  );
}

// ---- the list -----------------------------------------------------------------------------------------

interface MenuState {
  x: number;
  y: number;
  entry: ConversationEntry;
}

interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  failure: string;
  run: () => Promise<void>;
}

/** The menu's point: a direct message's is first moved so the whole box fits with room to spare. */
export function menuPoint(x: number, y: number, kind: "group" | "dm", width: number, height: number): { x: number; y: number } {
  if (kind === "dm") {
    if (x + MENU_WIDTH + MENU_SPARE > width) x = width - MENU_WIDTH - MENU_SPARE;
    if (y + MENU_HEIGHT + MENU_SPARE > height) y = height - MENU_HEIGHT - MENU_SPARE;
  }
  return { x: Math.max(0, Math.min(x, width - MENU_WIDTH)), y: Math.max(0, Math.min(y, height - MENU_HEIGHT)) };
}

function Shortcut({ icon, text, onClick }: { icon: ReactNode; text: string; onClick: () => void }) {
  return (
    <button type="button" className="flex w-full items-center gap-3 rounded px-2 py-2 text-left text-[15px] text-[#B5BAC1] hover:bg-[#35373C] hover:text-white" onClick={onClick}>
      <span className="flex h-8 w-8 items-center justify-center rounded-full bg-[#313338]">{icon}</span>
      {text}
    </button>
  );
}

/**
 * Member avatars of the group chats on screen, fetched once per group (a failure, or a group of nobody,
 * is tried again when the group list changes).
 */
function useGroupAvatars(visibleGroupIds: string[], groupsVersion: unknown): Map<string, string[]> {
  const [cache, setCache] = useState<Map<string, string[]>>(() => new Map());
  const cacheRef = useRef(cache);
  cacheRef.current = cache;
  const asked = useRef(new Set<string>());
  useEffect(() => {
    asked.current = new Set();
  }, [groupsVersion]);
  const key = visibleGroupIds.join(",");
  useEffect(() => {
    for (const id of key ? key.split(",") : []) {
      if ((cacheRef.current.get(id)?.length ?? 0) > 0 || asked.current.has(id)) continue;
      asked.current.add(id);
      apiClient
        .getChannelMembers(id)
        .then(
          (members) => members.slice(0, 4).map((m) => (typeof m.avatar === "string" ? m.avatar : "")),
          () => [] as string[],
        )
        .then((avatars) => setCache((prev) => new Map(prev).set(id, avatars)));
    }
  }, [key, groupsVersion]);
  return cache;
}

export function DMChannelList({ onOpenAddFriend, onOpenBotManager, onOpenCustomerService }: DMChannelListProps) {
  const dms = useAppStore((s) => s.dmChannels);
  const groups = useAppStore((s) => s.groupChannels);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const ownId = useAppStore((s) => s.serverUser?.id);
  const botOnline = useAppStore((s) => s.botOnlineStatuses);
  const entries = useMemo(() => conversationEntries(groups, dms), [groups, dms]);

  const [groupDialog, setGroupDialog] = useState(false);
  const [exporting, setExporting] = useState<{ id: string; name: string } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [busy, setBusy] = useState(false);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    getItemKey: (i) => entries[i]?.id ?? i,
  });
  const items = virtualizer.getVirtualItems();
  const visibleGroups = items.map((v) => entries[v.index]).filter((e) => e && e.kind === "group" && !mediaSrc(e.avatar)).map((e) => e.id);
  const groupAvatars = useGroupAvatars(visibleGroups, groups);

  const closeMenu = useCallback(() => {
    setMenu(null);
    setRenaming(null);
    setConfirmation(null);
  }, []);
  const menuRef = useRef<HTMLDivElement>(null);
  const confirmationRef = useRef<Confirmation | null>(null);
  confirmationRef.current = confirmation;
  // While its confirmation is up, presses on the box belong to the box, not "outside the menu".
  const onOutside = useCallback(() => {
    if (!confirmationRef.current) closeMenu();
  }, [closeMenu]);

  const openMenu = (e: MouseEvent, entry: ConversationEntry) => {
    e.preventDefault();
    e.stopPropagation();
    const { x, y } = menuPoint(e.clientX, e.clientY, entry.kind, window.innerWidth, window.innerHeight);
    setRenaming(null);
    setConfirmation(null);
    setMenu({ x, y, entry });
  };

  const runConfirmation = async () => {
    const c = confirmation;
    if (!c) return;
    setBusy(true);
    try {
      await c.run();
      closeMenu();
    } catch (e) {
      console.error(c.failure, e);
    } finally {
      setBusy(false);
    }
  };

  const leaveGroupList = (id: string) => {
    const s = useAppStore.getState();
    s.setGroupChannels(s.groupChannels.filter((c) => c.id !== id));
    if (useAppStore.getState().currentChannelId === id) s.setCurrentChannel("");
  };

  const ask = (c: Confirmation) => setConfirmation(c);

  const confirmationsFor = (entry: ConversationEntry) => {
    const name = entry.friendName ?? "";
    const group = entry.kind === "group";
    const whom = group ? "该群聊" : `与 ${name}`;
    return {
      dissolve: {
        title: "确认解散群聊",
        message: `确定要解散「${name}」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。`,
        confirmText: "解散",
        failure: "Failed to dissolve group:",
        run: async () => {
          await apiClient.dissolveGroup(entry.id);
          leaveGroupList(entry.id);
        },
      },
      leave: {
        title: "确认退出群聊",
        message: `确定要退出「${name}」吗？退出后你将不再接收该群聊的消息。`,
        confirmText: "退出",
        failure: "Failed to leave group:",
        run: async () => {
          await apiClient.leaveGroup(entry.id);
          leaveGroupList(entry.id);
        },
      },
      unfriend: {
        title: "确认解除好友",
        message: `确定要解除与 ${name} 的好友关系吗？`,
        confirmText: "解除",
        failure: "Failed to unfriend:",
        run: async () => {
          await apiClient.deleteFriend(entry.friendId ?? "");
          dropConversation(entry.id, false);
        },
      },
      block: {
        title: "确认拉入黑名单",
        message: `确定要将 ${name} 拉入黑名单吗？\n拉入后：\n• 对方无法给你发送消息\n• 对方无法给你发送好友请求\n• 你不会收到对方的任何消息`,
        confirmText: "拉入黑名单",
        failure: "Failed to block user:",
        run: async () => {
          await apiClient.blockUser(ownId ?? "", entry.friendId ?? "");
          dropConversation(entry.id, false);
        },
      },
      clear: {
        title: "确认清空聊天内容",
        message: `确定要清空${whom} 的所有聊天记录吗？此操作不可逆。`,
        confirmText: "清空",
        failure: "Failed to clear messages:",
        run: async () => {
          await apiClient.clearChannelMessages(entry.id);
        },
      },
      remove: {
        title: "确认删除会话",
        message: `确定要删除${whom} 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除`,
        confirmText: "删除",
        failure: "Failed to delete conversation:",
        run: async () => {
          await apiClient.deleteChannel(entry.id);
          dropConversation(entry.id, true);
        },
      },
    } satisfies Record<string, Confirmation>;
  };

  const resetSessions = async (id: string) => {
    closeMenu();
    try {
      if (await resetConversationSessions(id)) showToast("重置已完成，请重新发消息", "success");
      else showToast("当前无活跃会话，请直接重新发消息", "info");
    } catch (e) {
      console.error("[DMChannelList] Failed to reset sessions:", e);
    }
  };

  const renderMenu = () => {
    if (!menu) return null;
    const { entry } = menu;
    const group = entry.kind === "group";
    const own = group && isOwnGroup(entry.id, ownId);
    const asks = confirmationsFor(entry);
    return (
      <ConversationMenu refObj={menuRef} x={menu.x} y={menu.y} onOutside={onOutside}>
        <div className="flex items-center gap-2 px-4">
          {group ? (
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-indigo-100 text-indigo-600">
              <Users className="h-4 w-4" />
            </span>
          ) : (
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
              {initialOf(entry.friendName, "?")}
            </span>
          )}
          <span className="min-w-0">
            <span className="flex items-center gap-1">
              <span className="truncate text-sm font-semibold text-gray-900">{entry.friendName || "未命名"}</span>
              {createdByOther(entry, ownId) && <Crown />}
            </span>
            <span className="block truncate font-mono text-[11px] text-gray-400">{entry.id}</span>
          </span>
        </div>
        {renaming !== null ? (
          <RenameEditor
            initial={renaming}
            onCancel={() => setRenaming(null)}
            onSubmit={async (next) => {
              if (next) {
                try {
                  await apiClient.renameGroup(entry.id, next);
                  const s = useAppStore.getState();
                  s.setGroupChannels(s.groupChannels.map((c) => (c.id === entry.id ? { ...c, friendName: next } : c)));
                } catch (e) {
                  console.error("Failed to rename:", e);
                }
              }
              closeMenu();
            }}
          />
        ) : (
          <div>
            <ContextMenuItem
              onClick={() => {
                void copyText(entry.id);
                closeMenu();
              }}
            >
              复制会话ID
            </ContextMenuItem>
            <ContextMenuItem
              onClick={() => {
                setExporting({ id: entry.id, name: entry.friendName || "聊天记录" });
                closeMenu();
              }}
            >
              导出聊天记录
            </ContextMenuItem>
            {own && <ContextMenuItem onClick={() => setRenaming(entry.friendName ?? "")}>修改群名</ContextMenuItem>}
          </div>
        )}
        {renaming === null && <ContextMenuSeparator />}
        {renaming === null && (
          <div>
            {group ? (
              own ? (
                <ContextMenuItem danger onClick={() => ask(asks.dissolve)}>
                  解散本群
                </ContextMenuItem>
              ) : (
                <ContextMenuItem danger onClick={() => ask(asks.leave)}>
                  退出群聊
                </ContextMenuItem>
              )
            ) : (
              <>
                <ContextMenuItem onClick={() => void resetSessions(entry.id)}>卡死重置</ContextMenuItem>
                <ContextMenuItem danger onClick={() => ask(asks.unfriend)}>
                  解除好友
                </ContextMenuItem>
                <ContextMenuItem danger onClick={() => ask(asks.block)}>
                  拉入黑名单
                </ContextMenuItem>
              </>
            )}
            <ContextMenuItem danger onClick={() => ask(asks.clear)}>
              清空聊天内容
            </ContextMenuItem>
            <ContextMenuItem danger onClick={() => ask(asks.remove)}>
              删除会话
            </ContextMenuItem>
          </div>
        )}
      </ConversationMenu>
    );
  };

  return (
    <div className="flex h-full flex-col" data-testid="dm-channel-list">
      <div className="shrink-0">
        <Shortcut icon={<UserPlus className="h-4 w-4" />} text="添加好友" onClick={onOpenAddFriend} />
        <Shortcut icon={<Bot className="h-4 w-4" />} text="管理机器人" onClick={onOpenBotManager} />
        <Shortcut icon={<Headphones className="h-4 w-4" />} text="客服团队" onClick={onOpenCustomerService} />
        <Shortcut icon={<Users className="h-4 w-4" />} text="发起群聊" onClick={() => setGroupDialog(true)} />
        <div className="mx-2 my-2 h-px bg-[#3F4147]" role="separator" />
      </div>
      {entries.length === 0 ? (
        <div className="px-2 py-4 text-center text-sm text-[#949BA4]">暂无消息</div>
      ) : (
        <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto" data-testid="dm-scroll">
          <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {items.map((v) => {
              const entry = entries[v.index];
              return (
                <div key={v.key} className="absolute top-0 left-0 w-full" style={{ height: ROW_HEIGHT, transform: `translateY(${v.start}px)` }}>
                  <ConversationRow
                    entry={entry}
                    active={entry.id === currentChannelId}
                    ownId={ownId}
                    botOnline={botOnline[entry.friendId ?? ""] === "online"}
                    groupAvatars={groupAvatars.get(entry.id)}
                    onOpen={(id) => void openConversation(id)}
                    onMenu={openMenu}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
      {renderMenu()}
      {confirmation && (
        <ConfirmBox
          title={confirmation.title}
          message={confirmation.message}
          confirmText={confirmation.confirmText}
          busy={busy}
          onConfirm={() => void runConfirmation()}
          onCancel={() => setConfirmation(null)}
        />
      )}
      <GroupChatDialog isOpen={groupDialog} onClose={() => setGroupDialog(false)} />
      {exporting && <ExportChatDialog channelId={exporting.id} channelName={exporting.name} onClose={() => setExporting(null)} />}
    </div>
  );
}

function ConversationMenu({
  refObj,
  x,
  y,
  onOutside,
  children,
}: {
  refObj: RefObject<HTMLDivElement | null>;
  x: number;
  y: number;
  onOutside: () => void;
  children: ReactNode;
}) {
  useOutsidePress(refObj, onOutside);
  return (
    <div
      ref={refObj}
      role="menu"
      data-testid="context-menu"
      className="fixed z-[6000] flex w-[220px] flex-col gap-3 rounded-lg border border-gray-200 bg-white py-3 shadow-xl"
      style={{ left: x, top: y }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {children}
    </div>
  );
}

function RenameEditor({ initial, onCancel, onSubmit }: { initial: string; onCancel: () => void; onSubmit: (name: string) => Promise<void> }) {
  const [value, setValue] = useState(initial.slice(0, RENAME_LIMIT));
  const submit = () => void onSubmit(value.trim());
  return (
    <div className="flex flex-col gap-2 px-4">
      <input
        autoFocus
        className="rounded border border-gray-300 px-2 py-1 text-sm text-gray-900 outline-none focus:border-indigo-500"
        placeholder="输入新群名"
        maxLength={RENAME_LIMIT}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (isSubmitEnter(e)) submit();
          else if (e.key === "Escape") onCancel();
        }}
      />
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1 text-sm text-gray-600 hover:bg-gray-100" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="rounded bg-indigo-600 px-3 py-1 text-sm text-white hover:bg-indigo-700" onClick={submit}>
          确定
        </button>
      </div>
    </div>
  );
}
