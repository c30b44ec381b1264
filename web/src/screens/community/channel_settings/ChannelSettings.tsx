// A channel's settings: name and description, its members grouped like the member list, whether bots may
// mention other bots, and deleting (the owner) or leaving (everyone else) the channel.
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { ConfirmBox, ModalLayer } from "../../../kit";
import { allowsBotAtMembers, useAppStore } from "../../../store";
import { deleteChannel, leaveChannel, saveChannel, setBotRule, useChannelMembers } from "./channelSettingsActions";
import { ChannelMembersTab } from "./ChannelMembersTab";

// The dialog's member grouping, also read by the member list's tests.
export { groupMembers, toMemberInfo, type MemberSection } from "./channelSettingsActions";

export interface ChannelSettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
  channelId: string;
  channelName: string;
}

type Tab = "info" | "members" | "rules";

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
  const list = useChannelMembers(channelId, isOpen && tab === "members");

  const nodeDescription = node?.description ?? "";
  useEffect(() => {
    if (!isOpen) return;
    setName(channelName);
    setDescription(nodeDescription);
    // Only when the dialog opens or shows another channel; later edits of the record do not reset typing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, channelId]);
  useEffect(() => setAllowBots(storedRule), [storedRule]);

  if (!isOpen) return null;

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed || saving) return;
    setSaving(true);
    await saveChannel(serverId, channelId, trimmed, description);
    setSaving(false);
  };

  const toggleRule = () => {
    const value = !allowBots;
    setAllowBots(value);
    setBotRule(channelId, value);
  };

  const remove = async () => {
    setBusy(true);
    const gone = await deleteChannel(serverId, channelId);
    setBusy(false);
    if (gone) onClose();
    else setConfirmDelete(false);
  };

  const leave = async () => {
    const uid = useAppStore.getState().serverUser?.id;
    if (!uid || busy) return;
    setBusy(true);
    const gone = await leaveChannel(serverId, channelId, uid);
    setBusy(false);
    if (gone) onClose();
  };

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
    <ModalLayer layer="sheet" shade="bg-black/60" className="" testId="channel-settings" onBackdrop={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="频道设置"
        className="relative flex h-[80vh] w-[760px] max-w-[95vw] overflow-hidden rounded-xl bg-[#313338] text-gray-100 shadow-2xl"
      >
        <nav className="flex w-44 shrink-0 flex-col gap-1 bg-[#2B2D31] p-3">
          <p className="mb-2 truncate px-3 text-xs font-semibold uppercase text-[#949BA4]">频道设置</p>
          {tabButton("info", "频道资料")}
          {tabButton("members", "频道成员")}
          {tabButton("rules", "规则管理")}
          <div className="my-2 h-px bg-[#3F4147]" />
          {isOwner ? (
            <button
              type="button"
              className="w-full rounded px-3 py-1.5 text-left text-sm text-rose-400 hover:bg-rose-500/10"
              onClick={() => setConfirmDelete(true)}
            >
              删除频道
            </button>
          ) : (
            <button
              type="button"
              disabled={busy}
              className="w-full rounded px-3 py-1.5 text-left text-sm text-rose-400 hover:bg-rose-500/10"
              onClick={() => void leave()}
            >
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
                <input
                  className="w-full rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none"
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                />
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
          {tab === "members" && <ChannelMembersTab channelId={channelId} list={list} />}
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
    </ModalLayer>
  );
}
