// A community's settings: its name and avatar, the level guide, identity groups, the member list with
// invitations, bots and per-member changes, and (for the owner) dissolving it.
import { Bot, Camera, Copy, User } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { apiClient, type Invitation } from "../../api";
import { ModalFrame, showToast } from "../../kit";
import { useAppStore } from "../../store";
import { IdentityGroupEditor } from "./IdentityGroupEditor";
import { PermissionLevelGuide } from "./PermissionLevelGuide";
import { levelFromRole, PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor } from "./permissions";
import {
  ChannelJoinPicker,
  type CommunityMemberRecord,
  IdentityGroupPicker,
  isBotMember,
  memberDisplayName,
  PermissionPicker,
} from "./pickers";
import { AvatarPickerSlot } from "./SidebarDialogs";
import { ConfirmBox, copyText, isSubmitEnter, mediaSrc, Spinner } from "./ui";
import { errorText, initialOf, statusColour } from "../../shared";

export interface CommunitySettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
}

type Tab = "info" | "permissions" | "roles" | "members" | "delete";
type Picker = "addChannel" | "identityGroup" | "permission";

export const MAX_BOTS_AT_ONCE = 5;
export const DATABASE_HINT =
  "服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在";

const ROLE_RANK: Record<string, number> = { owner: 0, admin: 1, member: 2, bot: 3 };
const STATUS_RANK: Record<string, number> = { online: 0, busy: 1, offline: 2 };
const ROLE_MARK: Record<string, [string, string]> = { owner: ["👑", "团主"], admin: ["🎖️", "社团管理员"], bot: ["👤", "普通成员"] };

export function sortMembers(list: CommunityMemberRecord[]): CommunityMemberRecord[] {
  const rank = (table: Record<string, number>, key: string | undefined) => table[key ?? ""] ?? 4;
  return [...list].sort(
    (a, b) => rank(ROLE_RANK, a.role) - rank(ROLE_RANK, b.role) || rank(STATUS_RANK, a.online_status) - rank(STATUS_RANK, b.online_status),
  );
}

interface BotGroup {
  device: string;
  bots: { bot_id: string; name?: string; avatar_url?: string | null }[];
}

export function CommunitySettings({ isOpen, onClose, serverId }: CommunitySettingsProps) {
  const community = useAppStore((s) => s.servers.find((c) => c.id === serverId));
  const selfId = useAppStore((s) => s.serverUser?.id);
  const isOwner = community?.role === "owner";

  const [tab, setTab] = useState<Tab>("info");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [avatar, setAvatar] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);

  const [members, setMembers] = useState<CommunityMemberRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [search, setSearch] = useState("");

  const [inviteOpen, setInviteOpen] = useState(false);
  const [inviteText, setInviteText] = useState("");
  const [inviting, setInviting] = useState(false);
  const [invitation, setInvitation] = useState<Invitation | null>(null);
  const [inviteError, setInviteError] = useState("");

  const [removal, setRemoval] = useState<{ userId: string; username: string } | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  const [botsOpen, setBotsOpen] = useState(false);
  const [botGroups, setBotGroups] = useState<BotGroup[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [botsLoading, setBotsLoading] = useState(false);
  const [adding, setAdding] = useState(false);

  const [memberMenu, setMemberMenu] = useState<{ member: CommunityMemberRecord; x: number; y: number } | null>(null);
  const [picker, setPicker] = useState<Picker | null>(null);

  useEffect(() => {
    setName(community?.name ?? "");
    setDescription(community?.description ?? "");
    setAvatar(community?.icon ?? "");
  }, [community]);

  const loadMembers = useCallback(async () => {
    setLoading(true);
    setLoadError("");
    try {
      setMembers((await apiClient.getMembers(serverId)) as CommunityMemberRecord[] ?? []);
    } catch (e) {
      const text = errorText(e);
      setLoadError(text.includes("Database error") ? DATABASE_HINT : text);
    } finally {
      setLoading(false);
    }
  }, [serverId]);

  useEffect(() => {
    if (isOpen && tab === "members") void loadMembers();
  }, [isOpen, tab, loadMembers]);

  // A click anywhere else closes the member menu.
  useEffect(() => {
    if (!memberMenu || picker) return;
    const close = () => setMemberMenu(null);
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [memberMenu, picker]);

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      await apiClient.updateCommunity(serverId, { name: trimmed, avatar: avatar || undefined });
      const s = useAppStore.getState();
      s.setServerName(serverId, trimmed);
      s.setServerDescription(serverId, description.trim());
      if (avatar) s.setServerIcon(serverId, avatar);
    } catch (e) {
      console.error("[CommunitySettings] Failed to save:", e);
    }
  };

  const closeInvite = () => {
    setInviteOpen(false);
    setInviteText("");
    setInvitation(null);
    setInviteError("");
  };
  const invite = async () => {
    const text = inviteText.trim();
    if (!text || inviting) return;
    setInviting(true);
    try {
      setInvitation(await apiClient.inviteMember(serverId, text));
      setInviteText("");
      void loadMembers();
    } catch (e) {
      setInviteError(errorText(e) || "邀请失败");
    } finally {
      setInviting(false);
    }
  };

  const openBots = async () => {
    setChosen([]);
    setBotsOpen(true);
    if (!selfId) return;
    setBotsLoading(true);
    try {
      const answer = await apiClient.getBots(selfId);
      setBotGroups(
        (answer?.devices ?? []).map((d) => ({
          device: d.device_name || "未命名设备",
          bots: (d.bots ?? []).map((b) => ({ bot_id: b.bot_id, name: b.name, avatar_url: b.avatar_url })),
        })),
      );
    } catch (e) {
      console.error("[CommunitySettings] Failed to load bots:", e);
    } finally {
      setBotsLoading(false);
    }
  };
  const addBots = async () => {
    setAdding(true);
    try {
      for (const id of chosen) await apiClient.addBotToCommunity(serverId, id);
      setBotsOpen(false);
      void loadMembers();
    } catch (e) {
      console.error("[CommunitySettings] Failed to add bot:", e);
    } finally {
      setAdding(false);
    }
  };

  const confirmRemoval = async () => {
    if (!removal) return;
    setRemoving(removal.userId);
    try {
      await apiClient.removeMember(serverId, removal.userId);
      setMembers((list) => list.filter((m) => m.user_id !== removal.userId));
    } catch (e) {
      console.error("[CommunitySettings] Failed to remove member:", e);
    } finally {
      setRemoving(null);
      setRemoval(null);
    }
  };

  const dissolve = async () => {
    try {
      await apiClient.deleteCommunity(serverId);
      const s = useAppStore.getState();
      const rest = s.servers.filter((c) => c.id !== serverId);
      s.setServers(rest);
      s.setCurrentServer(rest[0]?.id ?? "");
      onClose();
    } catch (e) {
      showToast(`解散失败：${errorText(e)}`);
    }
  };

  const needle = search.trim().toLowerCase();
  const shown = sortMembers(
    needle
      ? members.filter((m) => memberDisplayName(m).toLowerCase().includes(needle) || m.user_id.toLowerCase().includes(needle))
      : members,
  );
  const humans = members.filter((m) => !isBotMember(m));
  const onlineCount = humans.filter((m) => m.online_status === "online").length;
  const offlineCount = humans.filter((m) => m.online_status && m.online_status !== "online").length;
  const botCount = members.length - humans.length;

  const tabButton = (key: Tab, label: string, danger = false) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === key}
      className={`w-full rounded px-3 py-1.5 text-left text-sm ${
        tab === key ? "bg-indigo-50 text-indigo-700" : danger ? "text-rose-600 hover:bg-rose-50" : "text-gray-700 hover:bg-gray-100"
      }`}
      onClick={() => setTab(key)}
    >
      {label}
    </button>
  );

  const avatarSrc = mediaSrc(avatar);
  const menuMember = memberMenu?.member;
  const canRemove = menuMember && menuMember.role !== "owner" && menuMember.user_id !== selfId;

  return (
    <ModalFrame isOpen={isOpen} onClose={onClose} title="社团设置" size="lg">
      <div className="flex min-h-[360px] gap-4" data-testid="community-settings">
        <nav className="flex w-32 shrink-0 flex-col gap-1">
          {tabButton("info", "社团资料")}
          {tabButton("permissions", "权限管理")}
          {tabButton("roles", "身份组")}
          {tabButton("members", "社团成员")}
          {isOwner && (
            <>
              <div className="my-1 h-px bg-gray-200" />
              {tabButton("delete", "解散社团", true)}
            </>
          )}
        </nav>
        <section className="min-w-0 flex-1">
          {tab === "info" && (
            <div className="flex flex-col gap-3">
              <div className="flex items-center gap-3">
                <span className="relative">
                  <span className="flex h-16 w-16 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-xl font-semibold text-indigo-600">
                    {avatarSrc ? <img src={avatarSrc} alt="" className="h-full w-full object-cover" /> : initialOf(name, "?")}
                  </span>
                  <button
                    type="button"
                    aria-label="更换头像"
                    className="absolute -bottom-1 -right-1 rounded-full bg-white p-1 shadow"
                    onClick={() => setPickerOpen(true)}
                  >
                    <Camera className="h-3.5 w-3.5 text-gray-600" />
                  </button>
                </span>
                <span className="text-xs text-gray-500">点击相机图标修改</span>
              </div>
              <label className="text-sm text-gray-700">
                社团名称
                <input className="mt-1 w-full rounded-lg border border-gray-300 px-3 py-2" value={name} onChange={(e) => setName(e.target.value)} />
              </label>
              <label className="text-sm text-gray-700">
                社团描述
                <textarea
                  rows={4}
                  className="mt-1 w-full resize-none rounded-lg border border-gray-300 px-3 py-2"
                  value={description}
                  onChange={(e) => setDescription(e.target.value)}
                />
              </label>
              <div>
                <button type="button" className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700" onClick={() => void save()}>
                  保存修改
                </button>
              </div>
            </div>
          )}
          {tab === "permissions" && <PermissionLevelGuide />}
          {tab === "roles" && <IdentityGroupEditor guildId={serverId} />}
          {tab === "members" && (
            <div>
              {loading ? (
                <p className="text-sm text-gray-500">加载中...</p>
              ) : loadError ? (
                <div className="text-sm text-rose-600">
                  <p>加载失败</p>
                  <p>{loadError}</p>
                  <button type="button" className="mt-2 rounded border border-gray-300 px-3 py-1 text-gray-700" onClick={() => void loadMembers()}>
                    重试
                  </button>
                </div>
              ) : (
                <>
                  <div className="flex items-center justify-between gap-2">
                    <p className="text-sm text-gray-500">
                      {onlineCount} 在线 · {offlineCount} 离线{botCount > 0 ? ` · ${botCount} 机器人` : ""} · 共 {members.length} 名
                    </p>
                    {isOwner && (
                      <span className="flex shrink-0 gap-2 whitespace-nowrap">
                        <button type="button" className="rounded-lg border border-gray-300 px-3 py-1 text-sm text-gray-700" onClick={() => void openBots()}>
                          添加机器人
                        </button>
                        <button type="button" className="rounded-lg bg-indigo-600 px-3 py-1 text-sm text-white" onClick={() => setInviteOpen(true)}>
                          邀请成员
                        </button>
                      </span>
                    )}
                  </div>
                  <input
                    className="mt-3 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
                    placeholder="搜索成员..."
                    value={search}
                    onChange={(e) => setSearch(e.target.value)}
                  />
                  <div className="mt-3 flex flex-col">
                    {shown.length === 0 ? (
                      <p className="text-sm text-gray-500">{needle ? "未找到匹配的成员" : "暂无成员"}</p>
                    ) : (
                      shown.map((m) => (
                        <MemberLine
                          key={m.user_id}
                          member={m}
                          onContextMenu={(x, y) => {
                            setPicker(null);
                            setMemberMenu({ member: m, x, y });
                          }}
                        />
                      ))
                    )}
                  </div>
                </>
              )}
            </div>
          )}
          {tab === "delete" && isOwner && (
            <div className="rounded-lg border border-rose-200 bg-rose-50 p-4">
              <h3 className="font-semibold text-rose-700">解散社团</h3>
              <p className="mt-2 text-sm text-rose-600">解散社团将永久删除所有频道、消息和成员数据。此操作不可逆！</p>
              <div className="mt-4 flex gap-2">
                <button type="button" className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm text-gray-700" onClick={() => setTab("info")}>
                  取消
                </button>
                <button type="button" className="rounded-lg bg-rose-600 px-4 py-2 text-sm text-white" onClick={() => void dissolve()}>
                  解散
                </button>
              </div>
            </div>
          )}
        </section>
      </div>

      <AvatarPickerSlot
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          setAvatar(url);
          setPickerOpen(false);
        }}
        currentAvatar={avatar}
      />

      {memberMenu && !picker && menuMember && (
        <div
          role="menu"
          data-testid="community-member-menu"
          className="fixed z-[6600] w-[170px] rounded-lg border border-gray-200 bg-white py-2 shadow-xl"
          style={{ left: Math.min(memberMenu.x, window.innerWidth - 180), top: Math.min(memberMenu.y, window.innerHeight - 250) }}
          onClick={(e) => e.stopPropagation()}
        >
          <div className="px-3 pb-1">
            <p className="truncate text-sm font-semibold text-gray-900">{memberDisplayName(menuMember)}</p>
            <p className="truncate font-mono text-[11px] text-gray-400">{menuMember.user_id}</p>
          </div>
          {(
            [
              ["加入频道", () => setPicker("addChannel")],
              ["更改身份组", () => setPicker("identityGroup")],
              ["更改权限", () => setPicker("permission")],
              [
                "复制成员ID",
                () => {
                  void copyText(menuMember.user_id);
                  setMemberMenu(null);
                },
              ],
            ] as const
          ).map(([label, run]) => (
            <button key={label} type="button" role="menuitem" className="w-full px-3 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100" onClick={run}>
              {label}
            </button>
          ))}
          {canRemove && (
            <button
              type="button"
              role="menuitem"
              className="w-full px-3 py-1.5 text-left text-sm text-rose-600 hover:bg-rose-50"
              onClick={() => {
                setRemoval({ userId: menuMember.user_id, username: memberDisplayName(menuMember) });
                setMemberMenu(null);
              }}
            >
              移出社团
            </button>
          )}
        </div>
      )}
      {memberMenu && picker && (
        <PickerHost
          picker={picker}
          member={memberMenu.member}
          guildId={serverId}
          operatorLevel={levelFromRole(community?.role)}
          x={memberMenu.x}
          y={memberMenu.y}
          onDone={() => void loadMembers()}
          onClose={() => {
            setPicker(null);
            setMemberMenu(null);
          }}
        />
      )}

      {removal && (
        <ConfirmBox
          title="确认移出成员"
          message={`确定要将 ${removal.username} 移出本社团吗？此操作不可逆。`}
          confirmText="确认移除"
          busyText="移除中..."
          busy={removing !== null}
          onConfirm={() => void confirmRemoval()}
          onCancel={() => setRemoval(null)}
        />
      )}

      {inviteOpen && (
        <div className="fixed inset-0 z-[6500] flex items-center justify-center">
          <div className="absolute inset-0 bg-black/50" onClick={closeInvite} />
          <div role="dialog" aria-label="邀请成员" className="relative w-[400px] rounded-xl bg-white p-5 shadow-2xl">
            <h3 className="text-base font-semibold text-gray-900">邀请成员</h3>
            <p className="mt-1 text-sm text-gray-500">输入对方的用户 ID号/邮箱/手机号，发送邀请加入本社团</p>
            <input
              autoFocus
              className="mt-3 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
              placeholder="输入 用户ID号/邮箱/手机号..."
              value={inviteText}
              onChange={(e) => {
                setInviteText(e.target.value);
                setInviteError("");
                setInvitation(null);
              }}
              onKeyDown={(e) => {
                if (isSubmitEnter(e)) void invite();
              }}
            />
            {invitation && (
              <div className="mt-3 rounded-lg bg-green-50 p-3 text-sm text-green-700">
                <p>✅ 邀请成功！</p>
                <p className="mt-1 flex items-center gap-2">
                  邀请码：<span className="font-mono">{invitation.invite_code}</span>
                  <button type="button" title="复制邀请码" onClick={() => void copyText(String(invitation.invite_code ?? ""))}>
                    <Copy className="h-3.5 w-3.5" />
                  </button>
                </p>
                {invitation.expire_at && <p className="mt-1">有效期至：{new Date(invitation.expire_at).toLocaleString("zh-CN")}</p>}
              </div>
            )}
            {inviteError && (
              <p role="alert" className="mt-3 text-sm text-rose-600">
                {inviteError}
              </p>
            )}
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700" onClick={closeInvite}>
                取消
              </button>
              <button
                type="button"
                disabled={!inviteText.trim() || inviting}
                className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white disabled:opacity-50"
                onClick={() => void invite()}
              >
                {inviting ? "邀请中..." : "邀请"}
              </button>
            </div>
          </div>
        </div>
      )}

      {botsOpen && (
        <div className="fixed inset-0 z-[6500] flex items-center justify-center">
          <div className="absolute inset-0 bg-black/50" onClick={() => setBotsOpen(false)} />
          <div role="dialog" aria-label="添加机器人到社团" className="relative w-[440px] rounded-xl bg-white p-5 shadow-2xl">
            <h3 className="text-base font-semibold text-gray-900">添加机器人到社团</h3>
            <p className="mt-1 text-sm text-gray-500">勾选要添加的机器人，可多选</p>
            <div className="mt-3 max-h-72 overflow-y-auto">
              {botsLoading ? (
                <Spinner />
              ) : botGroups.every((g) => g.bots.length === 0) ? (
                <p className="text-sm text-gray-500">暂无机器人</p>
              ) : (
                botGroups.map((g, i) => (
                  <div key={`${g.device}-${i}`} className="mb-2">
                    <p className="text-xs font-semibold text-gray-500">{g.device}</p>
                    {g.bots.map((b) => {
                      const on = chosen.includes(b.bot_id);
                      const full = !on && chosen.length >= MAX_BOTS_AT_ONCE;
                      const src = mediaSrc(b.avatar_url);
                      return (
                        <label
                          key={b.bot_id}
                          data-testid={`bot-choice-${b.bot_id}`}
                          className={`flex items-center gap-2 rounded px-2 py-1.5 text-sm ${full ? "cursor-not-allowed opacity-40" : "cursor-pointer hover:bg-gray-50"}`}
                        >
                          <input
                            type="checkbox"
                            checked={on}
                            disabled={full}
                            onChange={() => setChosen((c) => (on ? c.filter((x) => x !== b.bot_id) : [...c, b.bot_id]))}
                          />
                          <span className="flex h-7 w-7 items-center justify-center overflow-hidden rounded-full bg-indigo-100">
                            {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : <Bot className="h-4 w-4 text-indigo-500" />}
                          </span>
                          <span className="flex-1 text-gray-800">{b.name || "未命名"}</span>
                          <span className="font-mono text-[11px] text-gray-400">{b.bot_id}</span>
                        </label>
                      );
                    })}
                  </div>
                ))
              )}
            </div>
            <div className="mt-4 flex items-center justify-between">
              <span className="text-sm text-gray-500">
                已选 {chosen.length}/{MAX_BOTS_AT_ONCE} 个机器人
              </span>
              <span className="flex gap-2">
                <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700" onClick={() => setBotsOpen(false)}>
                  取消
                </button>
                <button
                  type="button"
                  disabled={chosen.length === 0 || adding}
                  className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white disabled:opacity-50"
                  onClick={() => void addBots()}
                >
                  {adding ? "添加中..." : "确定"}
                </button>
              </span>
            </div>
          </div>
        </div>
      )}
    </ModalFrame>
  );
}

function PickerHost(p: {
  picker: Picker;
  member: CommunityMemberRecord;
  guildId: string;
  operatorLevel: number;
  x: number;
  y: number;
  onDone: () => void;
  onClose: () => void;
}) {
  const common = { member: p.member, guildId: p.guildId, x: p.x, y: p.y, onDone: p.onDone, onClose: p.onClose };
  if (p.picker === "permission") return <PermissionPicker {...common} operatorLevel={p.operatorLevel} />;
  if (p.picker === "identityGroup") return <IdentityGroupPicker {...common} />;
  return <ChannelJoinPicker {...common} />;
}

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
