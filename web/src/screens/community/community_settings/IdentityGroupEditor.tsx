// The identity groups of a community: listed in the service's order, moved, created, edited and deleted.
// Groups only colour and group names in member lists; they grant nothing.
import { Check, Pencil, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import type { IdentityGroup } from "../../../api";
import { DialogActions, isSubmitEnter, ModalFrame, Spinner } from "../../../kit";
import { createGroup, deleteGroup, loadGroups, reorderGroups, updateGroup } from "./identityGroupActions";
import { IDENTITY_GROUP_COLORS, safeColor } from "../permissions";

const DEFAULT_COLOR = "#EF4444";
const DARK_TICK = new Set(["#F2F3F5", "#EAB308"]);

interface GroupDialogProps {
  title: string;
  text: string;
  initialName: string;
  initialColor: string;
  confirmText: string;
  busyText: string;
  /** The error text to show, or null when done. */
  submit: (name: string, color: string) => Promise<string | null>;
  onClose: () => void;
}

/** The name field and the colour swatches; the dialog closes once `submit` succeeds. */
function GroupDialog(p: GroupDialogProps) {
  const [name, setName] = useState(p.initialName);
  const [color, setColor] = useState(p.initialColor);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const chosen = IDENTITY_GROUP_COLORS.find((c) => c.value === color);
  const submit = async () => {
    setBusy(true);
    const failure = await p.submit(name.trim(), color);
    setBusy(false);
    if (failure === null) p.onClose();
    else setError(failure);
  };
  return (
    <ModalFrame isOpen onClose={p.onClose} title={p.title} size="sm">
      <p className="text-sm text-gray-500">{p.text}</p>
      <label className="mt-4 block text-sm font-medium text-gray-700">
        身份组名称
        <input
          autoFocus
          className="mt-1 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm font-normal text-gray-900 outline-none focus:border-indigo-500"
          placeholder="例如：核心成员、元老..."
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError("");
          }}
          onKeyDown={(e) => {
            if (isSubmitEnter(e) && !busy) void submit();
          }}
        />
      </label>
      <p className="mt-4 text-sm font-medium text-gray-700">选择颜色</p>
      <div className="mt-2 flex flex-wrap gap-2">
        {IDENTITY_GROUP_COLORS.map((c) => (
          <button
            key={c.value}
            type="button"
            title={c.name}
            aria-label={c.name}
            aria-pressed={color === c.value}
            className="flex h-7 w-7 items-center justify-center rounded-full border border-gray-200"
            style={{ backgroundColor: c.value }}
            onClick={() => setColor(c.value)}
          >
            {color === c.value && <Check className={`h-4 w-4 ${DARK_TICK.has(c.value) ? "text-gray-800" : "text-white"}`} />}
          </button>
        ))}
      </div>
      <p className="mt-1 text-xs text-gray-500">{chosen?.name ?? ""}</p>
      {error && (
        <p role="alert" className="mt-3 text-sm text-rose-600">
          {error}
        </p>
      )}
      <DialogActions
        onCancel={p.onClose}
        onConfirm={() => void submit()}
        confirmText={busy ? p.busyText : p.confirmText}
        confirmDisabled={!name.trim() || busy}
      />
    </ModalFrame>
  );
}

interface GroupRowProps {
  g: IdentityGroup;
  first: boolean;
  last: boolean;
  onMove: (by: -1 | 1) => void;
  onEdit: () => void;
  onDelete: () => void;
}

function GroupRow({ g, first, last, onMove, onEdit, onDelete }: GroupRowProps) {
  return (
    <li data-testid={`identity-group-${g.id}`} className="group flex items-center gap-2 rounded-lg px-2 py-1.5 hover:bg-gray-50">
      <button type="button" title="上移" disabled={first} className="text-xs text-gray-500 disabled:opacity-30" onClick={() => onMove(-1)}>
        ▲
      </button>
      <button type="button" title="下移" disabled={last} className="text-xs text-gray-500 disabled:opacity-30" onClick={() => onMove(1)}>
        ▼
      </button>
      <span className="h-3 w-3 shrink-0 rounded-full" style={{ backgroundColor: safeColor(g.color, "#808080") }} />
      <span className="text-sm text-gray-900">{g.name}</span>
      {g.is_default_bot === true && <span className="rounded bg-gray-100 px-1.5 text-xs text-gray-500">默认</span>}
      <span className="font-mono text-[11px] text-gray-400">{g.id}</span>
      {g.is_default_bot !== true && (
        <span className="ml-auto flex gap-1 opacity-0 group-hover:opacity-100">
          <button type="button" title="编辑身份组" className="rounded p-1 text-gray-500 hover:bg-gray-200" onClick={onEdit}>
            <Pencil className="h-3.5 w-3.5" />
          </button>
          <button type="button" title="删除身份组" className="rounded p-1 text-rose-500 hover:bg-rose-50" onClick={onDelete}>
            <Trash2 className="h-3.5 w-3.5" />
          </button>
        </span>
      )}
    </li>
  );
}

export function IdentityGroupEditor({ guildId }: { guildId: string }) {
  const [groups, setGroups] = useState<IdentityGroup[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<IdentityGroup | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError("");
    const outcome = await loadGroups(guildId);
    if ("groups" in outcome) setGroups(outcome.groups);
    else setLoadError(outcome.error);
    setLoading(false);
  }, [guildId]);

  useEffect(() => {
    if (guildId) void load();
  }, [guildId, load]);

  const move = (index: number, by: -1 | 1) => {
    const other = index + by;
    if (other < 0 || other >= groups.length) return;
    const next = [...groups];
    [next[index], next[other]] = [next[other], next[index]];
    setGroups(next);
    reorderGroups(guildId, next, () => void load());
  };
  const remove = async (id: string) => {
    await deleteGroup(guildId, id);
    void load();
  };
  const done = (failure: string | null) => {
    if (failure === null) void load();
    return failure;
  };

  return (
    <div data-testid="identity-group-editor">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h3 className="text-base font-semibold text-gray-900">身份组</h3>
          <p className="mt-1 text-sm text-gray-500">身份组用于成员列表的展示颜色和分组</p>
          <p className="text-sm text-gray-500">与权限无关</p>
        </div>
        <button
          type="button"
          className="shrink-0 rounded-lg bg-indigo-600 px-3 py-1.5 text-sm text-white hover:bg-indigo-700"
          onClick={() => setCreating(true)}
        >
          添加身份组
        </button>
      </div>
      <div className="mt-4">
        {loading ? (
          <Spinner />
        ) : loadError ? (
          <div className="text-sm text-rose-600">
            {loadError}
            <button type="button" className="ml-2 text-indigo-600 underline" onClick={() => void load()}>
              重试
            </button>
          </div>
        ) : groups.length === 0 ? (
          <div className="text-center text-sm text-gray-500">
            <p>暂无身份组</p>
            <p>点击上方按钮创建第一个身份组</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-1">
            {groups.map((g, i) => (
              <GroupRow
                key={g.id}
                g={g}
                first={i === 0}
                last={i === groups.length - 1}
                onMove={(by) => move(i, by)}
                onEdit={() => setEditing(g)}
                onDelete={() => void remove(String(g.id))}
              />
            ))}
          </ul>
        )}
      </div>
      {creating && (
        <GroupDialog
          title="添加身份组"
          text="创建新的身份组。身份组用于成员展示，与权限无关。"
          initialName=""
          initialColor={DEFAULT_COLOR}
          confirmText="确定"
          busyText="创建中..."
          submit={async (name, color) => done(await createGroup(guildId, groups, name, color))}
          onClose={() => setCreating(false)}
        />
      )}
      {editing && (
        <GroupDialog
          title="编辑身份组"
          text={`修改身份组的名称和颜色。ID: ${editing.id}`}
          initialName={editing.name}
          initialColor={safeColor(editing.color, DEFAULT_COLOR)}
          confirmText="保存"
          busyText="保存中..."
          submit={async (name, color) => done(await updateGroup(guildId, String(editing.id), name, color))}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
