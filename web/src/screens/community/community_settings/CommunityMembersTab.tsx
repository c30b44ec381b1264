// The community settings' member tab: counts, search, the sorted list with each member's menu and
// pickers, and (for the owner) inviting people and adding bots.
import { Bot, User } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { initialOf, statusColour } from "../../../shared";
import { loadMembers, memberCounts, removeMember, shownMembers } from "./communitySettingsActions";
import { AddBotsDialog, InviteMemberDialog } from "./CommunityMemberDialogs";
import { PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor } from "../permissions";
import { type CommunityMemberRecord, isBotMember, memberDisplayName } from "../members/members";
import { ChannelJoinPicker, IdentityGroupPicker, PermissionPicker } from "../members/pickers";
import { ConfirmBox, copyText, LAYER } from "../../../kit";
import { mediaSrc } from "../../../native";

type Picker = "addChannel" | "identityGroup" | "permission";

/** The loaded member list as the tab shows it; it lives with the dialog so the search survives a tab switch. */
export interface MemberListState {
  members: CommunityMemberRecord[];
  setMembers: (update: (list: CommunityMemberRecord[]) => CommunityMemberRecord[]) => void;
  loading: boolean;
  loadError: string;
  reload: () => void;
  search: string;
  setSearch: (v: string) => void;
}

export interface CommunityMembersTabProps {
  serverId: string;
  isOwner: boolean;
  selfId?: string;
  operatorLevel: number;
  list: MemberListState;
}

export function CommunityMembersTab({ serverId, isOwner, selfId, operatorLevel, list }: CommunityMembersTabProps) {
  const { members, loading, loadError, reload, search } = list;
  const [dialog, setDialog] = useState<"invite" | "bots" | null>(null);
  const [menu, setMenu] = useState<{ member: CommunityMemberRecord; x: number; y: number } | null>(null);
  const [removal, setRemoval] = useState<{ userId: string; username: string } | null>(null);
  const [removing, setRemoving] = useState(false);

  const confirmRemoval = async () => {
    if (!removal) return;
    setRemoving(true);
    if (await removeMember(serverId, removal.userId)) list.setMembers((l) => l.filter((m) => m.user_id !== removal.userId));
    setRemoving(false);
    setRemoval(null);
  };

  const needle = search.trim().toLowerCase();
  const counts = memberCounts(members);
  return (
    <div>
      {loading ? (
        <p className="text-sm text-gray-500">加载中...</p>
      ) : loadError ? (
        <div className="text-sm text-rose-600">
          <p>加载失败</p>
          <p>{loadError}</p>
          <button type="button" className="mt-2 rounded border border-gray-300 px-3 py-1 text-gray-700" onClick={reload}>
            重试
          </button>
        </div>
      ) : (
        <>
          <div className="flex items-center justify-between gap-2">
            <p className="text-sm text-gray-500">
              {counts.online} 在线 · {counts.offline} 离线{counts.bots > 0 ? ` · ${counts.bots} 机器人` : ""} · 共 {members.length} 名
            </p>
            {isOwner && (
              <span className="flex shrink-0 gap-2 whitespace-nowrap">
                <button type="button" className="rounded-lg border border-gray-300 px-3 py-1 text-sm text-gray-700" onClick={() => setDialog("bots")}>
                  添加机器人
                </button>
                <button type="button" className="rounded-lg bg-indigo-600 px-3 py-1 text-sm text-white" onClick={() => setDialog("invite")}>
                  邀请成员
                </button>
              </span>
            )}
          </div>
          <input
            className="mt-3 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
            placeholder="搜索成员..."
            value={search}
            onChange={(e) => list.setSearch(e.target.value)}
          />
          <MemberLines members={shownMembers(members, needle)} needle={needle} onMenu={(member, x, y) => setMenu({ member, x, y })} />
        </>
      )}

      {menu && (
        <MemberMenu
          {...menu}
          key={`${menu.member.user_id}-${menu.x}-${menu.y}`}
          guildId={serverId}
          operatorLevel={operatorLevel}
          canRemove={menu.member.role !== "owner" && menu.member.user_id !== selfId}
          onRemove={() => setRemoval({ userId: menu.member.user_id, username: memberDisplayName(menu.member) })}
          onChanged={reload}
          onClose={() => setMenu(null)}
        />
      )}
      {removal && (
        <ConfirmBox
          title="确认移出成员"
          message={`确定要将 ${removal.username} 移出本社团吗？此操作不可逆。`}
          confirmText="确认移除"
          busyText="移除中..."
          busy={removing}
          onConfirm={() => void confirmRemoval()}
          onCancel={() => setRemoval(null)}
        />
      )}
      {dialog === "invite" && <InviteMemberDialog serverId={serverId} onClose={() => setDialog(null)} onInvited={reload} />}
      {dialog === "bots" && <AddBotsDialog serverId={serverId} userId={selfId} onClose={() => setDialog(null)} onAdded={reload} />}
    </div>
  );
}

/** The tab's list, loaded whenever the tab opens. */
export function useMemberList(serverId: string, active: boolean): MemberListState {
  const [members, setMembers] = useState<CommunityMemberRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [search, setSearch] = useState("");
  const reload = useCallback(() => {
    setLoading(true);
    setLoadError("");
    void loadMembers(serverId).then((outcome) => {
      if ("members" in outcome) setMembers(outcome.members);
      else setLoadError(outcome.error);
      setLoading(false);
    });
  }, [serverId]);
  useEffect(() => {
    if (active) reload();
  }, [active, reload]);
  return { members, setMembers, loading, loadError, reload, search, setSearch };
}

function MemberLines(p: { members: CommunityMemberRecord[]; needle: string; onMenu: (m: CommunityMemberRecord, x: number, y: number) => void }) {
  return (
    <div className="mt-3 flex flex-col">
      {p.members.length === 0 ? (
        <p className="text-sm text-gray-500">{p.needle ? "未找到匹配的成员" : "暂无成员"}</p>
      ) : (
        p.members.map((m) => <MemberLine key={m.user_id} member={m} onContextMenu={(x, y) => p.onMenu(m, x, y)} />)
      )}
    </div>
  );
}

interface MemberMenuProps {
  member: CommunityMemberRecord;
  x: number;
  y: number;
  guildId: string;
  operatorLevel: number;
  canRemove: boolean;
  onRemove: () => void;
  onChanged: () => void;
  onClose: () => void;
}

/** A member's menu; its first three items replace it with their picker at the same place. */
function MemberMenu({ member, x, y, guildId, operatorLevel, canRemove, onRemove, onChanged, onClose }: MemberMenuProps) {
  const [picker, setPicker] = useState<Picker | null>(null);

  // A click anywhere else closes the menu (a picker closes itself).
  useEffect(() => {
    if (picker) return;
    window.addEventListener("click", onClose);
    return () => window.removeEventListener("click", onClose);
  }, [picker, onClose]);

  if (picker) {
    const common = { member, guildId, x, y, onDone: onChanged, onClose };
    if (picker === "permission") return <PermissionPicker {...common} operatorLevel={operatorLevel} />;
    if (picker === "identityGroup") return <IdentityGroupPicker {...common} />;
    return <ChannelJoinPicker {...common} />;
  }
  const items: [string, () => void][] = [
    ["加入频道", () => setPicker("addChannel")],
    ["更改身份组", () => setPicker("identityGroup")],
    ["更改权限", () => setPicker("permission")],
    [
      "复制成员ID",
      () => {
        void copyText(member.user_id);
        onClose();
      },
    ],
  ];
  return (
    <div
      role="menu"
      data-testid="community-member-menu"
      className={`fixed ${LAYER.popover} w-[170px] rounded-lg border border-gray-200 bg-white py-2 shadow-xl`}
      style={{ left: Math.min(x, window.innerWidth - 180), top: Math.min(y, window.innerHeight - 250) }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="px-3 pb-1">
        <p className="truncate text-sm font-semibold text-gray-900">{memberDisplayName(member)}</p>
        <p className="truncate font-mono text-[11px] text-gray-400">{member.user_id}</p>
      </div>
      {items.map(([label, run]) => (
        <button
          key={label}
          type="button"
          role="menuitem"
          className="w-full px-3 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100"
          onClick={run}
        >
          {label}
        </button>
      ))}
      {canRemove && (
        <button
          type="button"
          role="menuitem"
          className="w-full px-3 py-1.5 text-left text-sm text-rose-600 hover:bg-rose-50"
          onClick={() => {
            onRemove();
            onClose();
          }}
        >
          移出社团
        </button>
      )}
    </div>
  );
}

const ROLE_MARK: Record<string, [string, string]> = { owner: ["👑", "团主"], admin: ["🎖️", "社团管理员"], bot: ["👤", "普通成员"] };

function MemberLine({ member, onContextMenu }: { member: CommunityMemberRecord; onContextMenu: (x: number, y: number) => void }) {
  const bot = isBotMember(member);
  const src = mediaSrc(member.avatar);
  const level = member.permission_level;
  const mark = level !== undefined && level !== null ? [PERMISSION_LEVEL_MARKS[level], permissionLevelLabels[level]] : ROLE_MARK[member.role ?? ""];
  const joined = !bot && member.joined_at ? new Date(member.joined_at).toLocaleDateString("zh-CN", { month: "short", day: "numeric" }) : "";
  // This list tells only online and busy apart; every other state shows grey.
  const dot = statusColour(member.online_status === "idle" ? "offline" : member.online_status);
  return (
    <div
      data-testid={`community-member-${member.user_id}`}
      className="flex items-center gap-2 rounded px-2 py-1.5 hover:bg-gray-50"
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onContextMenu(e.clientX, e.clientY);
      }}
    >
      <span className="relative h-8 w-8 shrink-0">
        <span className="flex h-8 w-8 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
          {src ? (
            <img src={src} alt="" className="h-full w-full object-cover" />
          ) : bot ? (
            <Bot className="h-4 w-4" />
          ) : member.username || member.name ? (
            initialOf(memberDisplayName(member), "?")
          ) : (
            <User className="h-4 w-4" />
          )}
        </span>
        {bot ? (
          <Bot className="absolute -bottom-1 -right-1 h-3.5 w-3.5 rounded-full bg-white text-indigo-500" />
        ) : (
          <span className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-white ${dot}`} />
        )}
      </span>
      <span className="truncate text-sm" style={{ color: safeColor(member.identity_group_color, "#808080") }}>
        {memberDisplayName(member)}
      </span>
      {mark && <span title={mark[1]}>{mark[0]}</span>}
      <span className="ml-auto font-mono text-[11px] text-gray-400">
        {member.user_id}
        {joined && ` · ${joined}`}
      </span>
    </div>
  );
}
