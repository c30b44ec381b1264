// A community's settings: its name and avatar, the level guide, identity groups, the member list with
// invitations, bots and per-member changes, and (for the owner) dissolving it. Each tab draws in its own
// file; communityActions.ts holds the calls.
import { useEffect, useState } from "react";
import { ModalFrame, showToast } from "../../../kit";
import { useAppStore } from "../../../store";
import { dissolveCommunity, saveCommunity } from "./communitySettingsActions";
import { CommunityInfoTab } from "./CommunityInfoTab";
import { CommunityMembersTab, useMemberList } from "./CommunityMembersTab";
import { IdentityGroupEditor } from "./IdentityGroupEditor";
import { PermissionLevelGuide } from "./PermissionLevelGuide";
import { levelFromRole } from "../permissions";

export interface CommunitySettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
}

type Tab = "info" | "permissions" | "roles" | "members" | "delete";

export function CommunitySettings({ isOpen, onClose, serverId }: CommunitySettingsProps) {
  const community = useAppStore((s) => s.servers.find((c) => c.id === serverId));
  const selfId = useAppStore((s) => s.serverUser?.id);
  const isOwner = community?.role === "owner";

  const [tab, setTab] = useState<Tab>("info");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [avatar, setAvatar] = useState("");
  const list = useMemberList(serverId, isOpen && tab === "members");

  useEffect(() => {
    setName(community?.name ?? "");
    setDescription(community?.description ?? "");
    setAvatar(community?.icon ?? "");
  }, [community]);

  const save = () => {
    const trimmed = name.trim();
    if (trimmed) void saveCommunity(serverId, trimmed, description, avatar);
  };
  const dissolve = async () => {
    const failure = await dissolveCommunity(serverId);
    if (failure === null) onClose();
    else showToast(`解散失败：${failure}`);
  };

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
          {tab === "info" && <CommunityInfoTab form={{ name, setName, description, setDescription, avatar, setAvatar }} onSave={save} />}
          {tab === "permissions" && <PermissionLevelGuide />}
          {tab === "roles" && <IdentityGroupEditor guildId={serverId} />}
          {tab === "members" && (
            <CommunityMembersTab serverId={serverId} isOwner={isOwner} selfId={selfId} operatorLevel={levelFromRole(community?.role)} list={list} />
          )}
          {tab === "delete" && isOwner && (
            <div className="rounded-lg border border-rose-200 bg-rose-50 p-4">
              <h3 className="font-semibold text-rose-700">解散社团</h3>
              <p className="mt-2 text-sm text-rose-600">解散社团将永久删除所有频道、消息和成员数据。此操作不可逆！</p>
              <div className="mt-4 flex gap-2">
                <button
                  type="button"
                  className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm text-gray-700"
                  onClick={() => setTab("info")}
                >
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
    </ModalFrame>
  );
}
