// The channel settings' member tab: counts, search, the members grouped like the member list, and each
// member's menu.
import { Bot } from "lucide-react";
import { useState } from "react";
import { Spinner } from "../../../kit";
import { mediaSrc } from "../../../native";
import { initialColour, initialOf } from "../../../shared";
import type { MemberInfo } from "../../../store";
import { groupMembers } from "./channelSettingsActions";
import { MemberContextMenu } from "../members/MemberContextMenu";
import { memberNameColor, PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor } from "../permissions";

export interface ChannelMembersTabProps {
  channelId: string;
  list: { members: MemberInfo[]; loading: boolean; reload: () => Promise<void>; search: string; setSearch: (v: string) => void };
}

export function ChannelMembersTab({ channelId, list }: ChannelMembersTabProps) {
  const { members, loading, search, setSearch } = list;
  const [menu, setMenu] = useState<{ member: MemberInfo; x: number; y: number } | null>(null);
  const needle = search.trim().toLowerCase();
  const shown = needle ? members.filter((m) => m.name.toLowerCase().includes(needle)) : members;
  const online = members.filter((m) => m.status === "online").length;
  return (
    <div>
      <p className="text-sm text-[#B5BAC1]">
        {online} 在线 · {members.length - online} 离线 · 共 {members.length} 名
      </p>
      <input
        className="mt-3 w-full rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none"
        placeholder="搜索成员"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="mt-3">
        {loading ? (
          <Spinner />
        ) : shown.length === 0 ? (
          <p className="text-sm text-[#949BA4]">{needle ? "未找到" : "暂无成员"}</p>
        ) : (
          groupMembers(shown).map((section) => (
            <div key={section.key} className="mb-3">
              {section.title && (
                <p className="mb-1 text-xs font-semibold" style={{ color: section.color }}>
                  {section.title}
                </p>
              )}
              {section.members.map((m) => (
                <MemberRow key={m.id} member={m} owner={section.key === "owners"} onContextMenu={(x, y) => setMenu({ member: m, x, y })} />
              ))}
            </div>
          ))
        )}
      </div>
      {menu && (
        <MemberContextMenu
          x={menu.x}
          y={menu.y}
          member={menu.member}
          channelId={channelId}
          onClose={() => setMenu(null)}
          onFeedback={(f) => {
            if (f.type === "removedChannel" || f.type === "identityGroupChanged" || f.type === "permissionChanged") void list.reload();
          }}
        />
      )}
    </div>
  );
}

function MemberRow({ member, owner, onContextMenu }: { member: MemberInfo; owner: boolean; onContextMenu: (x: number, y: number) => void }) {
  const src = mediaSrc(member.avatar);
  const level = member.permissionLevel;
  return (
    <div
      data-testid={`channel-member-${member.id}`}
      className="flex items-center gap-2 rounded px-2 py-1 hover:bg-[#35373C]"
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(e.clientX, e.clientY);
      }}
    >
      <span className="relative h-8 w-8 shrink-0">
        <span
          className="flex h-8 w-8 items-center justify-center overflow-hidden rounded-full bg-indigo-500 text-sm font-semibold"
          style={src || member.memberType === "bot" ? undefined : { backgroundColor: initialColour(initialOf(member.name, "?")) }}
        >
          {src ? (
            <img src={src} alt="" className="h-full w-full object-cover" />
          ) : member.memberType === "bot" ? (
            <Bot className="h-4 w-4" />
          ) : (
            initialOf(member.name, "?")
          )}
        </span>
        <span
          className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-[#313338] ${member.status === "online" ? "bg-green-500" : "bg-gray-500"}`}
        />
      </span>
      <span className="truncate text-sm" style={{ color: memberNameColor(safeColor(member.identityGroupColor, "") || null, true) }}>
        {member.name}
      </span>
      {member.memberType === "bot" && <Bot className="h-3.5 w-3.5 text-indigo-300" />}
      {owner ? (
        <span title="团主">👑</span>
      ) : (
        level !== undefined && <span title={permissionLevelLabels[level]}>{PERMISSION_LEVEL_MARKS[level]}</span>
      )}
      <span className="ml-auto font-mono text-[11px] text-[#949BA4]">{member.id}</span>
    </div>
  );
}
