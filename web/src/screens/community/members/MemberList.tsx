// The right-hand column: the members of the open channel or group chat, grouped and searchable, or the
// other party's card in a direct message. Long lists keep only the rows near the viewport in the page.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Bot, Search, UserPlus, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { type MemberInfo, useAppStore } from "../../../store";
import { MemberContextMenu, MemberNotice, useMemberNotice } from "./MemberContextMenu";
import { memberNameColor, PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor, type MemberFeedback } from "../permissions";
import { loadChannelMembers, loadDmMembers } from "./memberActions";
import { type DmMemberInfo, groupMembers, MISSING_ACCOUNT } from "./members";
import { initialColour, initialOf, isGroupChatId, statusColour, statusLabel } from "../../../shared";
import { mediaSrc } from "../../../native";
import { ModalLayer } from "../../../kit";

/** Asks the composer to append a mention: detail {name, id}. */
export const INSERT_MENTION = "insert-mention";

const BOT_COLOUR = "#5865F2";

function MemberAvatar({ member, size = "h-8 w-8" }: { member: Pick<MemberInfo, "avatar" | "memberType" | "name" | "status">; size?: string }) {
  const src = mediaSrc(member.avatar);
  const bot = member.memberType === "bot";
  const letter = initialOf(member.name, "?");
  return (
    <div className={`relative shrink-0 ${size}`}>
      {src ? (
        <img src={src} alt="" className="h-full w-full rounded-full object-cover" />
      ) : (
        <div
          className="flex h-full w-full items-center justify-center rounded-full text-sm font-semibold text-white"
          style={{ backgroundColor: bot ? BOT_COLOUR : initialColour(letter) }}
        >
          {bot ? <Bot className="h-4 w-4" /> : letter}
        </div>
      )}
      <span className={`absolute -right-0.5 -bottom-0.5 h-3 w-3 rounded-full border-2 border-[#2B2D31] ${statusColour(member.status)}`} />
    </div>
  );
}

export function MemberRow({ member, onMenu }: { member: MemberInfo; onMenu: (m: MemberInfo, x: number, y: number) => void }) {
  const missing = member.name === MISSING_ACCOUNT;
  const color = memberNameColor(safeColor(member.identityGroupColor, ""), member.status !== "offline");
  return (
    <div
      data-testid={`member-${member.id}`}
      className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 hover:bg-[#35373C]"
      onClick={() => {
        if (!missing) window.dispatchEvent(new CustomEvent(INSERT_MENTION, { detail: { name: member.name, id: member.id } }));
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu(member, e.clientX, e.clientY);
      }}
    >
      <MemberAvatar member={member} />
      <div className="min-w-0 flex-1">
        {missing ? (
          <>
            <div className="truncate font-mono text-xs text-gray-400">{member.id}</div>
            <div className="text-xs text-gray-500">{MISSING_ACCOUNT}</div>
          </>
        ) : (
          <div className="truncate text-sm" style={{ color }} data-testid="member-name">
            {member.name}
          </div>
        )}
      </div>
      {!missing && member.memberType === "bot" && <Bot className="h-4 w-4 shrink-0 text-indigo-300" aria-label="机器人" />}
      {!missing && member.permissionLevel !== undefined && PERMISSION_LEVEL_MARKS[member.permissionLevel] && (
        <span title={permissionLevelLabels[member.permissionLevel]} data-testid="level-mark">
          {PERMISSION_LEVEL_MARKS[member.permissionLevel]}
        </span>
      )}
    </div>
  );
}

type Line = { kind: "heading"; key: string; title: string; color: string; lines: boolean } | { kind: "member"; key: string; member: MemberInfo };

function GroupedMembers({
  members,
  search,
  onMenu,
}: {
  members: MemberInfo[];
  search: string;
  onMenu: (m: MemberInfo, x: number, y: number) => void;
}) {
  const lines = useMemo(() => {
    const out: Line[] = [];
    for (const g of groupMembers(members, search)) {
      // The ungrouped heading carries its own dashes; identity groups are drawn between two short lines.
      if (g.title !== null)
        out.push({ kind: "heading", key: `h:${g.key}`, title: g.title, color: safeColor(g.color, "#72767D"), lines: g.key !== "" });
      for (const m of g.members) out.push({ kind: "member", key: `m:${m.id}`, member: m });
    }
    return out;
  }, [members, search]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (lines[i]?.kind === "heading" ? 32 : 44),
    overscan: 10,
    getItemKey: (i) => lines[i]?.key ?? i,
  });

  if (lines.length === 0) {
    return <div className="p-4 text-center text-sm text-gray-400">{search ? "未找到匹配的成员" : "还没有成员，请添加成员"}</div>;
  }
  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto px-2" data-testid="member-scroll">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const line = lines[v.index];
          return (
            <div
              key={v.key}
              data-index={v.index}
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full"
              style={{ transform: `translateY(${v.start}px)` }}
            >
              {line.kind === "heading" ? (
                <div
                  className="flex items-center gap-2 px-2 pt-3 pb-1 text-xs font-semibold"
                  style={{ color: line.color }}
                  data-testid="member-group-heading"
                >
                  {line.lines && <span className="h-px w-3 bg-current" />}
                  <span className="truncate">{line.title}</span>
                  {line.lines && <span className="h-px w-3 bg-current" />}
                </div>
              ) : (
                <MemberRow member={line.member} onMenu={onMenu} />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function DmProfileCard() {
  const members = useAppStore((s) => s.members) as DmMemberInfo[];
  const selfId = useAppStore((s) => s.serverUser?.id);
  const channelId = useAppStore((s) => s.currentChannelId);
  const conversation = useAppStore((s) => s.dmChannels.find((c) => c.id === s.currentChannelId));
  const peer = members.find((m) => m.id !== selfId) ?? members[0];
  if (!peer && !conversation) return <div className="p-4 text-sm text-gray-400">加载中...</div>;
  const bot = peer?.memberType === "bot";
  const status = peer?.status ?? "offline";
  const shown = {
    avatar: peer?.avatar || conversation?.avatar,
    memberType: peer?.memberType ?? "user",
    name: peer?.name ?? conversation?.friendName ?? "",
    status,
  } as const;
  return (
    <div className="flex flex-col gap-3 p-4" data-testid="dm-profile-card" data-channel={channelId ?? ""}>
      <h3 className="text-sm font-semibold text-gray-200">资料卡</h3>
      <div className="flex flex-col items-center gap-2">
        <MemberAvatar member={shown} size="h-20 w-20" />
        <div className="text-base font-semibold text-white">{peer?.name || conversation?.friendName || "未知"}</div>
        <span className="rounded bg-[#35373C] px-2 py-0.5 text-xs text-gray-300">{bot ? "机器人" : "用户"}</span>
        <div className="flex items-center gap-1 text-xs text-gray-400">
          <span className={`h-2 w-2 rounded-full ${statusColour(status)}`} />
          {statusLabel(status)}
        </div>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
        <dt className="text-gray-400">用户 ID</dt>
        <dd className="font-mono text-gray-200">{peer?.id ?? conversation?.friendId ?? ""}</dd>
        <dt className="text-gray-400">类型</dt>
        <dd className="text-gray-200">{bot ? "AI 机器人" : "普通用户"}</dd>
        {bot && peer?.deviceName && (
          <>
            <dt className="text-gray-400">所在电脑</dt>
            <dd className="text-gray-200">{peer.deviceName}</dd>
          </>
        )}
      </dl>
    </div>
  );
}

export interface MemberListProps {
  onAddMembers?: () => void;
  className?: string;
}

export function MemberList({ onAddMembers, className }: MemberListProps) {
  const open = useAppStore((s) => s.memberSidebarOpen);
  const dmMode = useAppStore((s) => s.dmMode);
  const channelId = useAppStore((s) => s.currentChannelId);
  const serverId = useAppStore((s) => s.currentServerId);
  const version = useAppStore((s) => s.membersVersion);
  const members = useAppStore((s) => s.members);
  const [search, setSearch] = useState("");
  const [menu, setMenu] = useState<{ member: MemberInfo; x: number; y: number } | null>(null);
  const [notice, showFeedback] = useMemberNotice();

  // Loads follow the open conversation even while the column is hidden: the list and the composer read them.
  useEffect(() => {
    if (!channelId) return;
    if (!dmMode) {
      if (serverId) void loadChannelMembers(channelId);
    } else if (isGroupChatId(channelId)) void loadChannelMembers(channelId, true);
    else void loadDmMembers(channelId);
  }, [dmMode, channelId, serverId, version]);

  if (!open) return null;
  const dmCard = dmMode && channelId !== null && !isGroupChatId(channelId);

  const onFeedback = (f: MemberFeedback) => {
    showFeedback(f);
    const reload = () => {
      const s = useAppStore.getState();
      if (!s.dmMode && s.currentServerId && s.currentChannelId) void loadChannelMembers(s.currentChannelId);
    };
    if (f.type === "identityGroupChanged") {
      if (f.memberId && f.identityGroupColor) {
        const s = useAppStore.getState();
        s.setMembers(
          s.members.map((m) =>
            m.id === f.memberId
              ? { ...m, identityGroupId: f.identityGroupId, identityGroupName: f.identityGroupName, identityGroupColor: f.identityGroupColor }
              : m,
          ),
        );
      }
      reload();
    } else if (f.type === "removedChannel" || f.type === "removedCommunity" || f.type === "permissionChanged") reload();
  };

  return (
    <div className={`flex h-full flex-col ${className ?? "w-60"}`} data-testid="member-list">
      {dmCard ? (
        <DmProfileCard />
      ) : (
        <>
          <div className="flex items-center justify-between px-3 pt-3 pb-2">
            <h3 className="text-sm font-semibold text-gray-200">成员列表</h3>
            {/* Members are added to the open channel or group chat: with none open the icon is inert. */}
            <button
              type="button"
              title="增加成员"
              disabled={!onAddMembers}
              className="rounded p-1 text-gray-400 enabled:hover:text-gray-100 disabled:cursor-not-allowed disabled:opacity-40"
              onClick={() => onAddMembers?.()}
            >
              <UserPlus className="h-4 w-4" />
            </button>
          </div>
          <div className="relative mx-3 mb-2">
            <Search className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-gray-500" />
            <input
              value={search}
              placeholder="搜索成员"
              className="w-full rounded bg-[#1E1F22] py-1 pr-7 pl-7 text-sm text-gray-200 outline-none"
              onChange={(e) => setSearch(e.target.value)}
            />
            {search && (
              <button type="button" title="清除" className="absolute top-1/2 right-1.5 -translate-y-1/2 text-gray-400" onClick={() => setSearch("")}>
                <X className="h-3.5 w-3.5" />
              </button>
            )}
          </div>
          {/* The store keeps the last members loaded; with nothing open they belong to nothing shown here. */}
          <GroupedMembers members={channelId ? members : []} search={search} onMenu={(member, x, y) => setMenu({ member, x, y })} />
        </>
      )}
      <div className="p-2">
        <MemberNotice notice={notice} />
      </div>
      {menu && (
        <>
          <ModalLayer shade="" className="" onBackdrop={() => setMenu(null)} />
          <MemberContextMenu x={menu.x} y={menu.y} member={menu.member} onClose={() => setMenu(null)} onFeedback={onFeedback} />
        </>
      )}
    </div>
  );
}
