// A channel's settings: name and description, its members grouped like the member list, whether bots may
// mention other bots, and deleting (the owner) or leaving (everyone else) the channel.
import { Bot, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { apiClient, type ChannelMember } from "../../api";
import { ConfirmBox, showToast, Spinner } from "../../kit";
import { allowsBotAtMembers, isCategory, type MemberInfo, useAppStore } from "../../store";
import { MemberContextMenu } from "./MemberContextMenu";
import { memberNameColor, PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor } from "./permissions";
import { errorText, initialOf } from "../../shared";
import { mediaSrc } from "../../native";

export interface ChannelSettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
  channelId: string;
  channelName: string;
}

type Tab = "info" | "members" | "rules";

export function toMemberInfo(m: ChannelMember): MemberInfo {
  const type = m.member_type || (typeof m.user_type === "string" ? m.user_type : "");
  return {
    id: String(m.member_id || m.user_id || ""),
    name: m.name && m.name !== "Unknown" ? m.name : m.username || "未知",
    memberType: type === "bot" ? "bot" : "user",
    status: m.online_status || "offline",
    avatar: m.avatar ?? undefined,
    permissionLevel: m.permission_level,
    identityGroupId: m.identity_group_id ?? null,
    identityGroupName: m.identity_group_name ?? null,
    identityGroupColor: m.identity_group_color ?? null,
    identityGroupSortOrder: m.identity_group_sort_order ?? null,
  };
}

const STATUS_RANK: Record<string, number> = { online: 0, busy: 1 };
const byStatus = (a: MemberInfo, b: MemberInfo) => (STATUS_RANK[a.status ?? ""] ?? 2) - (STATUS_RANK[b.status ?? ""] ?? 2);

export interface MemberSection {
  key: string;
  title: string;
  color: string;
  members: MemberInfo[];
}

/** Owners first, then the identity groups by sort order (none = 999), then the members without a group. */
export function groupMembers(members: MemberInfo[]): MemberSection[] {
  const owners = members.filter((m) => m.permissionLevel === 5);
  const rest = members.filter((m) => m.permissionLevel !== 5);
  const groups = new Map<string, MemberSection & { order: number }>();
  const loose: MemberInfo[] = [];
  for (const m of rest) {
    if (m.identityGroupId === null || m.identityGroupId === undefined || m.identityGroupId === "") {
      loose.push(m);
      continue;
    }
    const key = String(m.identityGroupId);
    const section = groups.get(key) ?? {
      key,
      title: m.identityGroupName || key,
      color: safeColor(m.identityGroupColor, "#72767D"),
      order: m.identityGroupSortOrder ?? 999,
      members: [],
    };
    section.members.push(m);
    groups.set(key, section);
  }
  const out: MemberSection[] = [];
  if (owners.length) out.push({ key: "owners", title: "", color: "", members: owners.sort(byStatus) });
  for (const g of [...groups.values()].sort((a, b) => a.order - b.order)) out.push({ ...g, members: g.members.sort(byStatus) });
  if (loose.length) out.push({ key: "loose", title: "未分组", color: "#72767D", members: loose.sort(byStatus) });
  return out;
}

export function ChannelSettings({ isOpen, onClose, serverId, channelId, channelName }: ChannelSettingsProps) {
  const community = useAppStore((s) => s.servers.find((c) => c.id === serverId));
  const storedRule = useAppStore((s) => allowsBotAtMembers(s, channelId));
  const node = (community?.channels ?? []).flatMap((n) => [n, ...(n.channels ?? [])]).find((n) => n.id === channelId);
  const isOwner = community?.role === "owner";

  const [tab, setTab] = useState<Tab>("info");
  const [name, setName] = useState(channelName);
  const [description, setDescription] = useState("");
  const [saving, setSaving] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [busy, setBusy] = useState(false);
  const [allowBots, setAllowBots] = useState(storedRule);
  const [members, setMembers] = useState<MemberInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [menu, setMenu] = useState<{ member: MemberInfo; x: number; y: number } | null>(null);

  const nodeDescription = node?.description ?? "";
  useEffect(() => {
    if (!isOpen) return;
    setName(channelName);
    setDescription(nodeDescription);
    // Only when the dialog opens or shows another channel; later edits of the record do not reset typing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, channelId]);
  useEffect(() => setAllowBots(storedRule), [storedRule]);

  const loadMembers = useCallback(async () => {
    setLoading(true);
    try {
      setMembers((await apiClient.getChannelMembers(channelId)).map(toMemberInfo));
    } catch {
      setMembers([]);
    } finally {
      setLoading(false);
    }
  }, [channelId]);

  useEffect(() => {
    if (isOpen && tab === "members") void loadMembers();
  }, [isOpen, tab, loadMembers]);

  if (!isOpen) return null;

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed || saving) return;
    setSaving(true);
    try {
      await apiClient.updateChannel(channelId, { name: trimmed, description });
      const s = useAppStore.getState();
      s.renameChannel(serverId, channelId, trimmed);
      s.setChannelDescription(serverId, channelId, description);
    } catch (e) {
      showToast(`保存失败：${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  };

  const toggleRule = () => {
    const value = !allowBots;
    setAllowBots(value);
    useAppStore.getState().setChannelBotRule(channelId, { allowBotAtMembers: value });
    apiClient.updateChannel(channelId, { allow_bot_at_members: value }).catch((e: unknown) => {
      // The rule stays as the user set it; the bridge reads the local value.
      console.error("[ChannelSettings] Failed to save bot rule:", e);
    });
  };

  /** The channel leaves the store only once the service agreed; the open one hands over to a sibling. */
  const dropChannel = () => {
    const s = useAppStore.getState();
    const wasOpen = s.currentChannelId === channelId;
    s.deleteChannel(serverId, channelId);
    if (wasOpen) {
      const next = (useAppStore.getState().servers.find((c) => c.id === serverId)?.channels ?? []).find(
        (n) => !isCategory(n) && n.id !== channelId,
      );
      if (next) s.setCurrentChannel(next.id);
    }
    onClose();
  };

  const remove = async () => {
    setBusy(true);
    try {
      await apiClient.deleteChannel(channelId);
      dropChannel();
    } catch (e) {
      showToast(`删除失败：${errorText(e)}`);
      setConfirmDelete(false);
    } finally {
      setBusy(false);
    }
  };

  const leave = async () => {
    const uid = useAppStore.getState().serverUser?.id;
    if (!uid || busy) return;
    setBusy(true);
    try {
      await apiClient.removeChannelMember(channelId, uid);
      dropChannel();
    } catch (e) {
      showToast(`退出失败：${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const needle = search.trim().toLowerCase();
  const shown = needle ? members.filter((m) => m.name.toLowerCase().includes(needle)) : members;
  const online = members.filter((m) => m.status === "online").length;

  const tabButton = (key: Tab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === key}
      className={`w-full rounded px-3 py-1.5 text-left text-sm ${tab === key ? "bg-[#404249] text-white" : "text-[#B5BAC1] hover:bg-[#35373C]"}`}
      onClick={() => setTab(key)}
    >
      {label}
    </button>
  );

  return (
    <div className="fixed inset-0 z-[5500] flex items-center justify-center" data-testid="channel-settings">
      <div className="absolute inset-0 bg-black/60" onClick={onClose} />
      <div role="dialog" aria-modal="true" aria-label="频道设置" className="relative flex h-[80vh] w-[760px] max-w-[95vw] overflow-hidden rounded-xl bg-[#313338] text-gray-100 shadow-2xl">
        <nav className="flex w-44 shrink-0 flex-col gap-1 bg-[#2B2D31] p-3">
          <p className="mb-2 truncate px-3 text-xs font-semibold uppercase text-[#949BA4]">频道设置</p>
          {tabButton("info", "频道资料")}
          {tabButton("members", "频道成员")}
          {tabButton("rules", "规则管理")}
          <div className="my-2 h-px bg-[#3F4147]" />
          {isOwner ? (
            <button type="button" className="w-full rounded px-3 py-1.5 text-left text-sm text-rose-400 hover:bg-rose-500/10" onClick={() => setConfirmDelete(true)}>
              删除频道
            </button>
          ) : (
            <button type="button" disabled={busy} className="w-full rounded px-3 py-1.5 text-left text-sm text-rose-400 hover:bg-rose-500/10" onClick={() => void leave()}>
              退出频道
            </button>
          )}
        </nav>
        <section className="min-w-0 flex-1 overflow-y-auto p-6">
          <button type="button" aria-label="关闭" className="absolute right-4 top-4 text-gray-400 hover:text-white" onClick={onClose}>
            <X className="h-5 w-5" />
          </button>
          {tab === "info" && (
            <div className="flex flex-col gap-4">
              <h2 className="truncate text-lg font-semibold"># {name}</h2>
              <label className="text-sm">
                <span className="mb-1 block text-[#B5BAC1]">频道名称</span>
                <input className="w-full rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none" value={name} onChange={(e) => setName(e.target.value)} />
              </label>
              <label className="text-sm">
                <span className="mb-1 block text-[#B5BAC1]">主题规则描述</span>
                <textarea
                  rows={5}
                  className="w-full resize-none rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none"
                  placeholder="描述此频道的主题和规则..."
                  value={description}
                  onChange={(e) => setDescription(e.target.value)}
                />
              </label>
              <div>
                <button
                  type="button"
                  disabled={!name.trim() || saving}
                  className="rounded bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50"
                  onClick={() => void save()}
                >
                  {saving ? "保存中..." : "保存修改"}
                </button>
              </div>
            </div>
          )}
          {tab === "members" && (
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
                        <MemberRow
                          key={m.id}
                          member={m}
                          owner={section.key === "owners"}
                          onContextMenu={(x, y) => setMenu({ member: m, x, y })}
                        />
                      ))}
                    </div>
                  ))
                )}
              </div>
            </div>
          )}
          {tab === "rules" && (
            <div>
              <h2 className="text-lg font-semibold">规则管理</h2>
              <div className="mt-4 flex items-center justify-between gap-4 rounded-lg bg-[#2B2D31] p-4">
                <div>
                  <p className="text-sm font-medium">允许机器人 @ 其他机器人</p>
                  <p className="mt-1 text-xs text-[#949BA4]">开启后，群聊中的机器人可以 @ 提及其他机器人</p>
                </div>
                <button
                  type="button"
                  role="switch"
                  aria-checked={allowBots}
                  aria-label="允许机器人 @ 其他机器人"
                  className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${allowBots ? "bg-green-500" : "bg-gray-500"}`}
                  onClick={toggleRule}
                >
                  <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${allowBots ? "left-[22px]" : "left-0.5"}`} />
                </button>
              </div>
            </div>
          )}
        </section>
      </div>
      {menu && (
        <MemberContextMenu
          x={menu.x}
          y={menu.y}
          member={menu.member}
          channelId={channelId}
          onClose={() => setMenu(null)}
          onFeedback={(f) => {
            if (f.type === "removedChannel" || f.type === "identityGroupChanged" || f.type === "permissionChanged") void loadMembers();
          }}
        />
      )}
      {confirmDelete && (
        <ConfirmBox
          title="删除频道"
          message="删除后将无法恢复频道及其所有消息。此操作不可逆！"
          confirmText="确认删除"
          busy={busy}
          onConfirm={() => void remove()}
          onCancel={() => setConfirmDelete(false)}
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
        <span className="flex h-8 w-8 items-center justify-center overflow-hidden rounded-full bg-indigo-500 text-sm font-semibold">
          {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : member.memberType === "bot" ? <Bot className="h-4 w-4" /> : initialOf(member.name, "?")}
        </span>
        <span className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-[#313338] ${member.status === "online" ? "bg-green-500" : "bg-gray-500"}`} />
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
