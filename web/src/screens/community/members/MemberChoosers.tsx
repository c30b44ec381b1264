// The two views a member's menu turns into beside itself: the permission levels the operator may give,
// and the community's identity groups (the current one marked).
import type { ReactNode, RefObject } from "react";
import type { IdentityGroup } from "../../../api";
import { LAYER, Spinner } from "../../../kit";
import { permissionLevelLabels, safeColor } from "../permissions";

interface ChooserAt {
  /** The menu's outside-press watch follows whichever view is shown. */
  refObj: RefObject<HTMLDivElement | null>;
  left: number;
  top: number;
  onBack: () => void;
}

function Chooser({
  refObj,
  left,
  top,
  onBack,
  label,
  line,
  width,
  children,
}: ChooserAt & { label: string; line: string; width: number; children: ReactNode }) {
  return (
    <div
      ref={refObj}
      role="dialog"
      aria-label={label}
      className={`fixed ${LAYER.popover} rounded-lg border border-gray-200 bg-white p-3 shadow-xl`}
      style={{ width, left: Math.min(left + 210, window.innerWidth - width - 20), top }}
    >
      <h4 className="text-sm font-semibold text-gray-900">{label}</h4>
      <p className="text-xs text-gray-500">{line}</p>
      <div className="mt-2 flex flex-col">{children}</div>
      <button type="button" className="mt-2 w-full rounded border border-gray-300 py-1 text-sm text-gray-700" onClick={onBack}>
        取消
      </button>
    </div>
  );
}

export function LevelChooser({ options, onChoose, ...at }: ChooserAt & { options: number[]; onChoose: (level: number) => void }) {
  return (
    <Chooser {...at} label="选择权限级别" line="只能设置低于自己权限的级别" width={220}>
      {options.length === 0 ? (
        <p className="py-1 text-sm text-gray-500">没有可分配的权限级别</p>
      ) : (
        options.map((l) => (
          <button key={l} type="button" className="rounded px-2 py-1.5 text-left text-sm text-gray-700 hover:bg-gray-100" onClick={() => onChoose(l)}>
            {permissionLevelLabels[l]}
          </button>
        ))
      )}
    </Chooser>
  );
}

export function GroupChooser({
  groups,
  current,
  onChoose,
  ...at
}: ChooserAt & { groups: IdentityGroup[] | null; current: string; onChoose: (g: IdentityGroup) => void }) {
  return (
    <Chooser {...at} label="选择身份组" line="每个成员只能拥有一个身份组" width={240}>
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
            onClick={() => String(g.id) !== current && onChoose(g)}
          >
            <span className="h-3 w-3 rounded-full" style={{ backgroundColor: safeColor(g.color, "#808080") }} />
            <span className="flex-1">{g.name}</span>
            {String(g.id) === current && <span className="text-xs text-indigo-600">当前</span>}
          </button>
        ))
      )}
    </Chooser>
  );
}
