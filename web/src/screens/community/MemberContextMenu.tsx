// The menu of one member in a member list, and the notices its host shows for what happened. The operator's
// level comes from the community role alone, so a member granted a level without a role manages no one.
import { useEffect, useRef, useState } from "react";
import { apiClient, type IdentityGroup } from "../../api";
import { type MemberInfo, useAppStore } from "../../store";
import {
  assignableLevels,
  canManageMember,
  canMute,
  canRemoveFromChannel,
  canRemoveFromCommunity,
  levelFromRole,
  type MemberFeedback,
  permissionLevelLabels,
  safeColor,
} from "./permissions";
import { initialOf } from "../../shared";
import { copyText, Spinner, useOutsidePress } from "../../kit";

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
        apiClient
          .getIdentityGroups(serverId ?? "")
          .then(setGroups)
          .catch(() => setGroups([]));
      },
    },
    {
      label: "移出频道",
      allowed: removeChannel,
      disabled: isSelf,
      danger: true,
      run: async () => {
        if (!hostChannel || !serverId) return onClose();
        try {
          await apiClient.removeChannelMember(hostChannel, member.id);
          report({ type: "removedChannel", memberId: member.id });
        } catch {
          report({ type: "error", message: "移出频道失败" });
        }
      },
    },
    {
      label: "移出社团",
      allowed: removeCommunity,
      disabled: isSelf,
      danger: true,
      run: async () => {
        if (!serverId) return onClose();
        try {
          await apiClient.removeMember(serverId, member.id);
          report({ type: "removedCommunity", memberId: member.id });
        } catch {
          report({ type: "error", message: "移出社团失败" });
        }
      },
    },
    { label: "禁言", allowed: mute, disabled: false, danger: true, run: () => report({ type: "info", message: "禁言功能开发中" }) },
  ];

  const setLevel = async (level: number) => {
    try {
      await apiClient.updateMemberPermission(serverId ?? "", member.id, level);
      report({ type: "permissionChanged", memberId: member.id });
    } catch {
      report({ type: "error", message: "更改权限失败" });
    }
  };

  const setGroup = async (g: IdentityGroup) => {
    try {
      await apiClient.updateMemberIdentityGroup(serverId ?? "", member.id, String(g.id));
      report({
        type: "identityGroupChanged",
        memberId: member.id,
        identityGroupId: String(g.id),
        identityGroupName: g.name,
        identityGroupColor: g.color ?? "",
      });
    } catch {
      report({ type: "error", message: "更改身份组失败" });
    }
  };

  const back = (
    <button type="button" className="mt-2 w-full rounded border border-gray-300 py-1 text-sm text-gray-700" onClick={() => setView("menu")}>
      取消
    </button>
  );

  if (view === "level") {
    const options = [5, 4, 3, 2, 1].filter((l) => assignableLevels(operator).includes(l) && l !== target);
    return (
      <div ref={ref} role="dialog" aria-label="选择权限级别" className="fixed z-[6600] w-[220px] rounded-lg border border-gray-200 bg-white p-3 shadow-xl" style={{ left: Math.min(left + 210, window.innerWidth - 240), top }}>
        <h4 className="text-sm font-semibold text-gray-900">选择权限级别</h4>
        <p className="text-xs text-gray-500">只能设置低于自己权限的级别</p>
        <div className="mt-2 flex flex-col">
          {options.length === 0 ? (
            <p className="py-1 text-sm text-gray-500">没有可分配的权限级别</p>
          ) : (
            options.map((l) => (
              <button key={l} type="button" className="rounded px-2 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100" onClick={() => void setLevel(l)}>
                {permissionLevelLabels[l]}
              </button>
            ))
          )}
        </div>
        {back}
      </div>
    );
  }

  if (view === "group") {
    const current = String(member.identityGroupId ?? "");
    return (
      <div ref={ref} role="dialog" aria-label="选择身份组" className="fixed z-[6600] w-[240px] rounded-lg border border-gray-200 bg-white p-3 shadow-xl" style={{ left: Math.min(left + 210, window.innerWidth - 260), top }}>
        <h4 className="text-sm font-semibold text-gray-900">选择身份组</h4>
        <p className="text-xs text-gray-500">每个成员只能拥有一个身份组</p>
        <div className="mt-2 flex flex-col">
          {groups === null ? (
            <Spinner className="mx-auto my-2" />
          ) : groups.length === 0 ? (
            <p className="py-1 text-sm text-gray-500">暂无可用身份组</p>
          ) : (
            groups.map((g) => (
              <button
                key={g.id}
                type="button"
                className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100"
                onClick={() => String(g.id) !== current && void setGroup(g)}
              >
                <span className="h-3 w-3 rounded-full" style={{ backgroundColor: safeColor(g.color, "#808080") }} />
                <span className="flex-1">{g.name}</span>
                {String(g.id) === current && <span className="text-xs text-indigo-600">当前</span>}
              </button>
            ))
          )}
        </div>
        {back}
      </div>
    );
  }

  return (
    <div ref={ref} role="menu" data-testid="member-menu" className="fixed z-[6600] w-[190px] rounded-lg border border-gray-200 bg-white py-2 shadow-xl" style={{ left, top }}>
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
                it.disabled || greyed ? "cursor-not-allowed text-gray-300" : it.danger ? "text-rose-600 hover:bg-rose-50" : "text-gray-700 hover:bg-gray-100"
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
