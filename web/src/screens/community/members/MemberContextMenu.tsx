// The menu of one member in a member list, and the notices its host shows for what happened. The operator's
// level comes from the community role alone, so a member granted a level without a role manages no one.
import { useEffect, useRef, useState } from "react";
import type { IdentityGroup } from "../../../api";
import { type MemberInfo, useAppStore } from "../../../store";
import {
  assignableLevels,
  canManageMember,
  canMute,
  canRemoveFromChannel,
  canRemoveFromCommunity,
  levelFromRole,
  type MemberFeedback,
  permissionLevelLabels,
} from "../permissions";
import { initialOf } from "../../../shared";
import { copyText, LAYER, useOutsidePress } from "../../../kit";
import { loadIdentityGroups, removeFromChannel, removeFromCommunity, setMemberGroup, setMemberLevel } from "./memberActions";
import { GroupChooser, LevelChooser } from "./MemberChoosers";

export interface MemberContextMenuProps {
  x: number;
  y: number;
  member: MemberInfo;
  onClose: () => void;
  onFeedback: (feedback: MemberFeedback) => void;
  /** The host's channel; the open channel when not given. */
  channelId?: string | null;
}

type View = "menu" | "level" | "group";
const NO_PERMISSION = "权限不足";

export function MemberContextMenu({ x, y, member, onClose, onFeedback, channelId }: MemberContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>("menu");
  const [groups, setGroups] = useState<IdentityGroup[] | null>(null);
  const serverId = useAppStore((s) => s.currentServerId);
  const role = useAppStore((s) => s.servers.find((c) => c.id === s.currentServerId)?.role);
  const selfId = useAppStore((s) => s.serverUser?.id);
  const openChannel = useAppStore((s) => s.currentChannelId);
  const hostChannel = channelId === undefined ? openChannel : channelId;

  const operator = levelFromRole(serverId ? role : "none");
  const target = member.permissionLevel ?? 2;
  const isSelf = member.id === selfId;
  const manage = canManageMember(operator, target, isSelf);
  const removeChannel = isSelf || canRemoveFromChannel(operator, target);
  const removeCommunity = isSelf || canRemoveFromCommunity(operator, target);
  const mute = isSelf || canMute(operator, target);

  useOutsidePress(ref, onClose, true);

  const left = Math.min(x, window.innerWidth - 200);
  const top = Math.min(y, window.innerHeight - 340);
  const report = (f: MemberFeedback) => {
    onFeedback(f);
    onClose();
  };

  const items: { label: string; allowed: boolean; disabled: boolean; danger?: boolean; run: () => void | Promise<void> }[] = [
    { label: "成员资料", allowed: true, disabled: false, run: () => report({ type: "profile", memberId: member.id }) },
    {
      label: "复制成员ID",
      allowed: true,
      disabled: false,
      run: async () => report((await copyText(member.id)) ? { type: "copied" } : { type: "copyFailed" }),
    },
    { label: "更改权限", allowed: manage, disabled: isSelf || member.memberType === "bot", run: () => setView("level") },
    {
      label: "更改身份组",
      allowed: manage,
      disabled: false,
      run: () => {
        setView("group");
        void loadIdentityGroups(serverId ?? "").then(setGroups);
      },
    },
    {
      label: "移出频道",
      allowed: removeChannel,
      disabled: isSelf,
      danger: true,
      run: async () => {
        if (!hostChannel || !serverId) return onClose();
        report(await removeFromChannel(hostChannel, member.id));
      },
    },
    {
      label: "移出社团",
      allowed: removeCommunity,
      disabled: isSelf,
      danger: true,
      run: async () => {
        if (!serverId) return onClose();
        report(await removeFromCommunity(serverId, member.id));
      },
    },
    { label: "禁言", allowed: mute, disabled: false, danger: true, run: () => report({ type: "info", message: "禁言功能开发中" }) },
  ];

  const chooserAt = { refObj: ref, left, top, onBack: () => setView("menu") };
  if (view === "level") {
    const options = [5, 4, 3, 2, 1].filter((l) => assignableLevels(operator).includes(l) && l !== target);
    return <LevelChooser {...chooserAt} options={options} onChoose={(l) => void setMemberLevel(serverId ?? "", member.id, l).then(report)} />;
  }
  if (view === "group") {
    return (
      <GroupChooser
        {...chooserAt}
        groups={groups}
        current={String(member.identityGroupId ?? "")}
        onChoose={(g) => void setMemberGroup(serverId ?? "", member.id, g).then(report)}
      />
    );
  }

  return (
    <div
      ref={ref}
      role="menu"
      data-testid="member-menu"
      className={`fixed ${LAYER.popover} w-[190px] rounded-lg border border-gray-200 bg-white py-2 shadow-xl`}
      style={{ left, top }}
    >
      <div className="flex items-center gap-2 px-3 pb-2">
        <span className="flex h-8 w-8 items-center justify-center rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
          {initialOf(member.name, "?")}
        </span>
        <span className="min-w-0">
          <span className="block truncate text-sm font-semibold text-gray-900">{member.name}</span>
          <span className="block truncate font-mono text-[11px] text-gray-400">{member.id}</span>
          <span className="block text-[11px] text-gray-500">{permissionLevelLabels[target] ?? ""}</span>
        </span>
      </div>
      {items.map((it, i) => {
        const greyed = !it.allowed && !it.disabled;
        return (
          <div key={it.label}>
            {i === 4 && <div role="separator" className="my-1 h-px bg-gray-200" />}
            <button
              type="button"
              role="menuitem"
              aria-disabled={it.disabled || greyed || undefined}
              title={greyed ? NO_PERMISSION : undefined}
              className={`flex w-full items-center justify-between px-3 py-1.5 text-left text-sm ${
                it.disabled || greyed
                  ? "cursor-not-allowed text-gray-300"
                  : it.danger
                    ? "text-rose-600 hover:bg-rose-50"
                    : "text-gray-700 hover:bg-gray-100"
              }`}
              onClick={() => {
                if (it.disabled) return;
                if (greyed) return report({ type: "noPermission" });
                void it.run();
              }}
            >
              <span>{it.label}</span>
              {greyed && <span className="text-xs">{NO_PERMISSION}</span>}
            </button>
          </div>
        );
      })}
    </div>
  );
}

export const MEMBER_NOTICE_MS = 2500;

/** The notice a member list shows for a menu outcome, or null for none. */
export function feedbackNotice(f: MemberFeedback): { message: string; type: "success" | "error" | "info" } | null {
  switch (f.type) {
    case "noPermission":
      return { message: "您的权限不足！", type: "error" };
    case "copied":
      return { message: "成员ID已复制", type: "success" };
    case "copyFailed":
      return { message: "复制失败", type: "error" };
    case "removedChannel":
      return { message: "已移出频道", type: "success" };
    case "removedCommunity":
      return { message: "已移出社团", type: "success" };
    case "identityGroupChanged":
      return { message: "身份组已更改", type: "success" };
    case "permissionChanged":
      return { message: "权限已更改", type: "success" };
    case "profile":
      return { message: "成员资料功能开发中", type: "info" };
    case "error":
      return { message: f.message || "操作失败", type: "error" };
    case "info":
      return f.message ? { message: f.message, type: "info" } : null;
  }
}

/** The notice of the last menu outcome, removed 2.5 s after it shows. */
export function useMemberNotice(): [ReturnType<typeof feedbackNotice>, (f: MemberFeedback) => void] {
  const [notice, setNotice] = useState<ReturnType<typeof feedbackNotice>>(null);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), MEMBER_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  return [notice, (f) => setNotice(feedbackNotice(f))];
}

export function MemberNotice({ notice }: { notice: ReturnType<typeof feedbackNotice> }) {
  if (!notice) return null;
  const look = notice.type === "success" ? "bg-green-600" : notice.type === "error" ? "bg-rose-600" : "bg-gray-700";
  return (
    <div role="status" className={`rounded px-3 py-1.5 text-center text-sm text-white ${look}`}>
      {notice.message}
    </div>
  );
}
