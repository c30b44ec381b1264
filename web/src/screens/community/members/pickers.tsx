// The three small choosers the community settings' member list opens for one member: its level, its
// identity group, and channels to add it to. A failure only hands the choices back.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { IdentityGroup } from "../../../api";
import { LAYER, Spinner, useOutsidePress } from "../../../kit";
import { addToChannels, type JoinChoices, loadIdentityGroups, loadJoinChoices, pickIdentityGroup, pickLevel } from "./memberActions";
import { type CommunityMemberRecord, currentLevel, memberDisplayName } from "./members";
import { PERMISSION_LEVEL_MARKS, permissionLevelLabels, safeColor } from "../permissions";

interface PickerProps {
  member: CommunityMemberRecord;
  guildId: string;
  x: number;
  y: number;
  onClose: () => void;
  onDone: () => void;
}

/** A floating panel at a clamped point that closes on a press outside it. */
function FloatingPanel({
  left,
  top,
  width,
  onClose,
  label,
  children,
}: {
  left: number;
  top: number;
  width: number;
  onClose: () => void;
  label: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(ref, onClose);
  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={label}
      className={`fixed ${LAYER.popover} rounded-lg border border-gray-200 bg-white p-3 shadow-xl`}
      style={{ left, top, width }}
    >
      {children}
    </div>
  );
}

const CANCEL = "mt-3 w-full rounded-lg border border-gray-300 py-1.5 text-sm text-gray-700 hover:bg-gray-50";

export function PermissionPicker({ member, guildId, operatorLevel, x, y, onClose, onDone }: PickerProps & { operatorLevel: number }) {
  const [busy, setBusy] = useState(false);
  const current = currentLevel(member);
  const options = [5, 4, 3, 2, 1].filter((l) => l < operatorLevel && l !== current);
  const choose = async (level: number) => {
    setBusy(true);
    if (await pickLevel(guildId, member.user_id, level)) {
      onDone();
      onClose();
    } else setBusy(false);
  };
  return (
    <FloatingPanel
      label="更改权限"
      left={Math.min(x + 170, window.innerWidth - 260)}
      top={Math.min(y, window.innerHeight - 300)}
      width={240}
      onClose={onClose}
    >
      <h4 className="text-sm font-semibold text-gray-900">更改权限</h4>
      <p className="mt-0.5 text-xs text-gray-500">只能设置低于自己权限的级别</p>
      <div className="mt-2 flex flex-col">
        {options.length === 0 ? (
          <p className="py-2 text-sm text-gray-500">没有可分配的权限级别</p>
        ) : (
          options.map((l) => (
            <button
              key={l}
              type="button"
              disabled={busy}
              className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100 disabled:opacity-50"
              onClick={() => void choose(l)}
            >
              <span>{PERMISSION_LEVEL_MARKS[l]}</span>
              {permissionLevelLabels[l]}
            </button>
          ))
        )}
      </div>
      <button type="button" className={CANCEL} onClick={onClose}>
        取消
      </button>
    </FloatingPanel>
  );
}

export function IdentityGroupPicker({ member, guildId, x, y, onClose, onDone }: PickerProps) {
  const [groups, setGroups] = useState<IdentityGroup[] | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void loadIdentityGroups(guildId).then((list) => live && setGroups(list));
    return () => {
      live = false;
    };
  }, [guildId]);
  const choose = async (groupId: string) => {
    setBusy(true);
    if (await pickIdentityGroup(guildId, member.user_id, groupId)) {
      onDone();
      onClose();
    } else setBusy(false);
  };
  return (
    <FloatingPanel
      label="更改身份组"
      left={Math.min(x + 170, window.innerWidth - 260)}
      top={Math.min(y, window.innerHeight - 350)}
      width={240}
      onClose={onClose}
    >
      <h4 className="text-sm font-semibold text-gray-900">更改身份组</h4>
      <p className="mt-0.5 text-xs text-gray-500">每个成员只能拥有一个身份组</p>
      <div className="mt-2 flex max-h-60 flex-col overflow-y-auto">
        {groups === null ? (
          <Spinner className="mx-auto my-2" />
        ) : groups.length === 0 ? (
          <p className="py-2 text-sm text-gray-500">暂无身份组</p>
        ) : (
          groups.map((g) => {
            const isCurrent = String(g.id) === String(member.identity_group_id ?? "");
            return (
              <button
                key={g.id}
                type="button"
                disabled={busy}
                className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100 disabled:opacity-50"
                onClick={() => !isCurrent && void choose(String(g.id))}
              >
                <span className="h-3 w-3 rounded-full" style={{ backgroundColor: safeColor(g.color, "#808080") }} />
                <span className="flex-1">{g.name}</span>
                {isCurrent && <span className="text-xs text-indigo-600">当前</span>}
              </button>
            );
          })
        )}
      </div>
      <button type="button" className={CANCEL} onClick={onClose}>
        取消
      </button>
    </FloatingPanel>
  );
}

export function ChannelJoinPicker({ member, guildId, x, y, onClose, onDone }: PickerProps) {
  const [sections, setSections] = useState<JoinChoices | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void loadJoinChoices(guildId).then((choices) => live && setSections(choices));
    return () => {
      live = false;
    };
  }, [guildId]);
  const toggle = (id: string) => setTicked((t) => (t.includes(id) ? t.filter((x) => x !== id) : [...t, id]));
  const add = async () => {
    setBusy(true);
    await addToChannels(member, ticked);
    onDone();
    onClose();
  };
  const box = (c: { id: string; name: string }) => (
    <label key={c.id} className="flex items-center gap-2 px-2 py-1 text-sm text-gray-700">
      <input type="checkbox" checked={ticked.includes(c.id)} onChange={() => toggle(c.id)} />
      {c.name}
    </label>
  );
  const none = sections && sections.loose.length === 0 && sections.categories.length === 0;
  return (
    <FloatingPanel
      label="加入频道"
      left={Math.min(x + 170, window.innerWidth - 300)}
      top={Math.min(y, window.innerHeight - 420)}
      width={280}
      onClose={onClose}
    >
      <h4 className="truncate text-sm font-semibold text-gray-900">加入频道 — {memberDisplayName(member)}</h4>
      <div className="mt-2 max-h-72 overflow-y-auto">
        {sections === null ? (
          <Spinner className="mx-auto my-2" />
        ) : none ? (
          <p className="py-2 text-sm text-gray-500">暂无可用频道</p>
        ) : (
          <>
            {sections.loose.length > 0 && (
              <div>
                <p className="px-2 text-xs font-semibold text-gray-500">未分类</p>
                {sections.loose.map(box)}
              </div>
            )}
            {sections.categories.map((k) => (
              <div key={k.id} className="mt-2">
                <p className="px-2 text-xs font-semibold text-gray-500">
                  {k.name} ({k.channels.length})
                </p>
                {k.channels.map(box)}
              </div>
            ))}
          </>
        )}
      </div>
      <div className="mt-3 flex gap-2">
        <button type="button" className="flex-1 rounded-lg border border-gray-300 py-1.5 text-sm text-gray-700" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          disabled={ticked.length === 0 || busy}
          className="flex-1 rounded-lg bg-indigo-600 py-1.5 text-sm text-white disabled:opacity-50"
          onClick={() => void add()}
        >
          {busy ? "添加中..." : `添加(${ticked.length})`}
        </button>
      </div>
    </FloatingPanel>
  );
}
