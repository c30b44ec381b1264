// The messages view's column: four shortcuts, then every direct message and group chat, newest first, each
// with a context menu of its own (ConversationMenu.tsx); the dialogs for a new group chat and for
// exporting a conversation.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Bot, Headphones, UserPlus, Users } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { ConfirmBox } from "../../kit";
import { useAppStore } from "../../store";
import { type ConversationEntry, conversationEntries, createdByOther, isBotPeer, openConversation } from "./directMessageActions";
import { groupAvatars, type Confirmation } from "./messagesActions";
import { ConversationMenu, ConversationMenuItems, Crown } from "./ConversationMenu";
import { ExportChatDialog } from "./ExportChatDialog";
import { GroupChatDialog } from "./GroupChatDialog";
import { initialColour, initialOf, unreadBadge } from "../../shared";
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
const CELL_COLOURS = ["#5865F2", "#3BA55D", "#FAA61A", "#ED4245"];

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
  const letter = initialOf(entry.friendName, "?");
  return (
    <span
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-base font-semibold text-white"
      style={{ backgroundColor: initialColour(letter) }}
    >
      {letter}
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
    <button
      type="button"
      className="flex w-full items-center gap-3 rounded px-2 py-2 text-left text-[15px] text-[#B5BAC1] hover:bg-[#35373C] hover:text-white"
      onClick={onClick}
    >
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
      void groupAvatars(id).then((avatars) => setCache((prev) => new Map(prev).set(id, avatars)));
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
  // However the conversation was entered (its row, or a 消息 button that reopens the last one), its badge
  // goes once it is open, and the service hears it was read.
  const openUnread = entries.find((e) => e.id === currentChannelId)?.unreadCount ?? 0;
  useEffect(() => {
    if (currentChannelId && openUnread > 0) void openConversation(currentChannelId);
  }, [currentChannelId, openUnread]);

  const [groupDialog, setGroupDialog] = useState(false);
  const [exporting, setExporting] = useState<{ id: string; name: string } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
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
  const visibleGroups = items
    .map((v) => entries[v.index])
    .filter((e) => e && e.kind === "group" && !mediaSrc(e.avatar))
    .map((e) => e.id);
  const groupAvatars = useGroupAvatars(visibleGroups, groups);

  const closeMenu = useCallback(() => {
    setMenu(null);
    setConfirmation(null);
  }, []);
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
      {menu && (
        <ConversationMenu key={`${menu.entry.id}-${menu.x}-${menu.y}`} x={menu.x} y={menu.y} onOutside={onOutside}>
          <ConversationMenuItems
            entry={menu.entry}
            ownId={ownId}
            onAsk={setConfirmation}
            onExport={(id, name) => setExporting({ id, name })}
            onClose={closeMenu}
          />
        </ConversationMenu>
      )}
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
