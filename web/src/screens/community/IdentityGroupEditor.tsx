// The identity groups of a community: listed in the service's order, moved, created, edited and deleted.
// Groups only colour and group names in member lists; they grant nothing.
import { Check, Pencil, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { apiClient, type IdentityGroup } from "../../api";
import { IDENTITY_GROUP_COLORS, RESERVED_GROUP_NAMES, safeColor } from "./permissions";
import { errorText } from "../../shared";
import { isSubmitEnter, Spinner } from "../../kit";

const DEFAULT_COLOR = "#EF4444";
const DARK_TICK = new Set(["#F2F3F5", "#EAB308"]);

interface GroupDialogProps {
  title: string;
  text: string;
  name: string;
  color: string;
  error: string;
  busy: boolean;
  confirmText: string;
  busyText: string;
  onName: (v: string) => void;
  onColor: (v: string) => void;
  onSubmit: () => void;
  onClose: () => void;
}

function GroupDialog(p: GroupDialogProps) {
  const chosen = IDENTITY_GROUP_COLORS.find((c) => c.value === p.color);
  return (
    <div className="fixed inset-0 z-[6500] flex items-center justify-center">
      <div className="absolute inset-0 bg-black/50" onClick={p.onClose} />
      <div role="dialog" aria-modal="true" aria-label={p.title} className="relative w-[380px] rounded-xl bg-white p-5 shadow-2xl">
        <h3 className="text-base font-semibold text-gray-900">{p.title}</h3>
        <p className="mt-1 text-sm text-gray-500">{p.text}</p>
        <label className="mt-4 block text-sm font-medium text-gray-700">
          身份组名称
          <input
            autoFocus
            className="mt-1 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm font-normal text-gray-900 outline-none focus:border-indigo-500"
            placeholder="例如：核心成员、元老..."
            value={p.name}
            onChange={(e) => p.onName(e.target.value)}
            onKeyDown={(e) => {
              if (isSubmitEnter(e) && !p.busy) p.onSubmit();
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
              aria-pressed={p.color === c.value}
              className="flex h-7 w-7 items-center justify-center rounded-full border border-gray-200"
              style={{ backgroundColor: c.value }}
              onClick={() => p.onColor(c.value)}
            >
              {p.color === c.value && <Check className={`h-4 w-4 ${DARK_TICK.has(c.value) ? "text-gray-800" : "text-white"}`} />}
            </button>
          ))}
        </div>
        <p className="mt-1 text-xs text-gray-500">{chosen?.name ?? ""}</p>
        {p.error && (
          <p role="alert" className="mt-3 text-sm text-rose-600">
            {p.error}
          </p>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700" onClick={p.onClose}>
            取消
          </button>
          <button
            type="button"
            disabled={!p.name.trim() || p.busy}
            className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white disabled:opacity-50"
            onClick={p.onSubmit}
          >
            {p.busy ? p.busyText : p.confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}

export function IdentityGroupEditor({ guildId }: { guildId: string }) {
  const [groups, setGroups] = useState<IdentityGroup[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<IdentityGroup | null>(null);
  const [name, setName] = useState("");
  const [color, setColor] = useState(DEFAULT_COLOR);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError("");
    try {
      setGroups(await apiClient.getIdentityGroups(guildId));
    } catch (e) {
      setLoadError(errorText(e) || "加载身份组失败");
    } finally {
      setLoading(false);
    }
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
    apiClient.reorderIdentityGroups(guildId, next.map((g) => String(g.id))).catch((e: unknown) => {
      console.error("[IdentityGroupEditor] Reorder failed:", e);
      void load();
    });
  };

  const remove = async (id: string) => {
    try {
      await apiClient.deleteIdentityGroup(guildId, id);
    } catch (e) {
      console.error("[IdentityGroupEditor] Delete failed:", e);
    }
    void load();
  };

  const closeDialogs = () => {
    setCreating(false);
    setEditing(null);
    setError("");
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return setError("请输入身份组名称");
    if (RESERVED_GROUP_NAMES.includes(trimmed)) return setError("该名称为默认身份组，不可使用");
    if (groups.some((g) => g.name === trimmed)) return setError("身份组名称不可重复");
    setBusy(true);
    try {
      await apiClient.createIdentityGroup(guildId, { name: trimmed, color });
      closeDialogs();
      setName("");
      setColor(DEFAULT_COLOR);
      void load();
    } catch (e) {
      setError(errorText(e) || "创建失败");
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (!editing) return;
    const trimmed = name.trim();
    if (!trimmed) return setError("请输入身份组名称");
    setBusy(true);
    try {
      await apiClient.updateIdentityGroup(guildId, String(editing.id), { name: trimmed, color });
      closeDialogs();
      void load();
    } catch (e) {
      setError(errorText(e) || "修改失败");
    } finally {
      setBusy(false);
    }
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
          onClick={() => {
            setName("");
            setColor(DEFAULT_COLOR);
            setError("");
            setCreating(true);
          }}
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
              <li key={g.id} data-testid={`identity-group-${g.id}`} className="group flex items-center gap-2 rounded-lg px-2 py-1.5 hover:bg-gray-50">
                <button type="button" title="上移" disabled={i === 0} className="text-xs text-gray-500 disabled:opacity-30" onClick={() => move(i, -1)}>
                  ▲
                </button>
                <button
                  type="button"
                  title="下移"
                  disabled={i === groups.length - 1}
                  className="text-xs text-gray-500 disabled:opacity-30"
                  onClick={() => move(i, 1)}
                >
                  ▼
                </button>
                <span className="h-3 w-3 shrink-0 rounded-full" style={{ backgroundColor: safeColor(g.color, "#808080") }} />
                <span className="text-sm text-gray-900">{g.name}</span>
                {g.is_default_bot === true && <span className="rounded bg-gray-100 px-1.5 text-xs text-gray-500">默认</span>}
                <span className="font-mono text-[11px] text-gray-400">{g.id}</span>
                {g.is_default_bot !== true && (
                  <span className="ml-auto flex gap-1 opacity-0 group-hover:opacity-100">
                    <button
                      type="button"
                      title="编辑身份组"
                      className="rounded p-1 text-gray-500 hover:bg-gray-200"
                      onClick={() => {
                        setName(g.name);
                        setColor(safeColor(g.color, DEFAULT_COLOR));
                        setError("");
                        setEditing(g);
                      }}
                    >
                      <Pencil className="h-3.5 w-3.5" />
                    </button>
                    <button
                      type="button"
                      title="删除身份组"
                      className="rounded p-1 text-rose-500 hover:bg-rose-50"
                      onClick={() => void remove(String(g.id))}
                    >
                      <Trash2 className="h-3.5 w-3.5" />
                    </button>
                  </span>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
      {creating && (
        <GroupDialog
          title="添加身份组"
          text="创建新的身份组。身份组用于成员展示，与权限无关。"
          name={name}
          color={color}
          error={error}
          busy={busy}
          confirmText="确定"
          busyText="创建中..."
          onName={(v) => {
            setName(v);
            setError("");
          }}
          onColor={setColor}
          onSubmit={() => void create()}
          onClose={closeDialogs}
        />
      )}
      {editing && (
        <GroupDialog
          title="编辑身份组"
          text={`修改身份组的名称和颜色。ID: ${editing.id}`}
          name={name}
          color={color}
          error={error}
          busy={busy}
          confirmText="保存"
          busyText="保存中..."
          onName={(v) => {
            setName(v);
            setError("");
          }}
          onColor={setColor}
          onSubmit={() => void save()}
          onClose={closeDialogs}
        />
      )}
    </div>
  );
}
