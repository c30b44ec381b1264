// The sidebar's small dialogs. They hold no state of their own: TreeDialogs.tsx keeps the typed name, the
// chosen category and the busy flags, and decides what a submit does.
import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import { DialogActions, isSubmitEnter, ModalFrame, Select } from "../../../kit";
import { initialOf } from "../../../shared";
import { mediaSrc } from "../../../native";

const FIELD = "w-full rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none focus:border-indigo-500";
const PRIMARY = "rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50";
const SECONDARY = "rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50";

export interface NameDialogProps {
  isOpen: boolean;
  title: string;
  line: string;
  placeholder: string;
  confirmText: string;
  value: string;
  onChange: (text: string) => void;
  onSubmit: () => void;
  onClose: () => void;
  /** Shown between the field and the buttons. */
  children?: ReactNode;
  confirmDisabled?: boolean;
}

/** One name field with "取消" and a confirm button; Enter in the field submits. */
export function NameDialog(p: NameDialogProps) {
  return (
    <ModalFrame isOpen={p.isOpen} onClose={p.onClose} title={p.title} size="sm">
      <p className="mb-3 text-sm text-gray-500">{p.line}</p>
      <input
        autoFocus
        className={FIELD}
        placeholder={p.placeholder}
        value={p.value}
        onChange={(e) => p.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (isSubmitEnter(e)) p.onSubmit();
        }}
      />
      {p.children}
      <DialogActions onCancel={p.onClose} onConfirm={p.onSubmit} confirmText={p.confirmText} confirmDisabled={p.confirmDisabled ?? !p.value.trim()} />
    </ModalFrame>
  );
}

export interface CategoryChoiceProps {
  label: string;
  noneText: string;
  emptyText: string;
  categories: { id: string; name: string }[];
  value: string;
  onChange: (id: string) => void;
}

/** A category selection, or a line saying there is none. */
export function CategoryChoice({ label, noneText, emptyText, categories, value, onChange }: CategoryChoiceProps) {
  return (
    <label className="mt-3 block text-sm text-gray-700">
      <span className="mb-1 block font-medium">{label}</span>
      {categories.length === 0 ? (
        <span className="block text-gray-500">{emptyText}</span>
      ) : (
        <Select className={FIELD} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">{noneText}</option>
          {categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </Select>
      )}
    </label>
  );
}

export interface CommunityAvatarPickerLike {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatar?: string | null;
}

export type CreateOrJoinView = null | "create" | "join";

export interface AddCommunityDialogProps {
  isOpen: boolean;
  onClose: () => void;
  view: CreateOrJoinView;
  setView: (v: CreateOrJoinView) => void;
  name: string;
  setName: (v: string) => void;
  inviteCode: string;
  setInviteCode: (v: string) => void;
  avatar: string;
  onAvatarClick: () => void;
  error: string;
  busy: boolean;
  onCreate: () => void;
  onJoin: () => void;
}

export function AddCommunityDialog(p: AddCommunityDialogProps) {
  const src = mediaSrc(p.avatar);
  return (
    <ModalFrame isOpen={p.isOpen} onClose={p.onClose} title="创建或者加入" size="sm">
      <p className="mb-4 text-center text-sm text-gray-500">开始吧~</p>
      {p.view === null && (
        <div className="flex flex-col items-stretch gap-3">
          <button type="button" className={PRIMARY} onClick={() => p.setView("create")}>
            创建社区或团队
          </button>
          <p className="text-center text-xs text-gray-400">如你有邀请码,也可以加入</p>
          <button type="button" className={SECONDARY} onClick={() => p.setView("join")}>
            加入社区或团队
          </button>
        </div>
      )}
      {p.view === "create" && (
        <div className="flex flex-col items-center gap-3">
          <button
            type="button"
            title="更换"
            aria-label="头像"
            className="group relative flex h-20 w-20 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-2xl font-semibold text-indigo-600"
            onClick={p.onAvatarClick}
          >
            {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : initialOf(p.name, "+")}
            <span className="absolute inset-0 hidden items-center justify-center bg-black/40 text-xs text-white group-hover:flex">更换</span>
          </button>
          <input
            autoFocus
            className={FIELD}
            placeholder="输入新团队/社区名称"
            value={p.name}
            onChange={(e) => p.setName(e.target.value)}
            onKeyDown={(e) => {
              if (isSubmitEnter(e) && p.name.trim() && !p.busy) p.onCreate();
            }}
          />
          <div className="flex w-full justify-between gap-2">
            <button
              type="button"
              className={SECONDARY}
              onClick={() => {
                p.setName("");
                p.setView(null);
              }}
            >
              返回
            </button>
            <button type="button" className={PRIMARY} disabled={!p.name.trim() || p.busy} onClick={p.onCreate}>
              {p.busy ? "创建中..." : "创建"}
            </button>
          </div>
        </div>
      )}
      {p.view === "join" && (
        <div className="flex flex-col gap-3">
          <input
            className={FIELD}
            placeholder="输入邀请码"
            value={p.inviteCode}
            onChange={(e) => p.setInviteCode(e.target.value)}
            onKeyDown={(e) => {
              if (isSubmitEnter(e) && p.inviteCode.trim() && !p.busy) p.onJoin();
            }}
          />
          <div className="flex justify-between gap-2">
            <button
              type="button"
              className={SECONDARY}
              onClick={() => {
                p.setInviteCode("");
                p.setView(null);
              }}
            >
              取消
            </button>
            <button type="button" className={PRIMARY} disabled={!p.inviteCode.trim() || p.busy} onClick={p.onJoin}>
              {p.busy ? "加入中..." : "加入"}
            </button>
          </div>
        </div>
      )}
      {p.error && (
        <p role="alert" className="mt-3 text-center text-sm text-rose-600">
          {p.error}
        </p>
      )}
    </ModalFrame>
  );
}

/** The community avatar picker, handed in by the frame (screens do not import each other). */
export const AvatarPickerContext = createContext<ComponentType<CommunityAvatarPickerLike> | undefined>(undefined);

/** The picker the frame handed in, or nothing where none is available. */
export function AvatarPickerSlot(props: CommunityAvatarPickerLike) {
  const Picker = useContext(AvatarPickerContext);
  return Picker && props.isOpen ? <Picker {...props} /> : null;
}

export interface ChangeCategoryDialogProps {
  channelName?: string;
  categories: { id: string; name: string }[];
  value: string;
  onChange: (id: string) => void;
  onClose: () => void;
  onSubmit: () => void;
}

export function ChangeCategoryDialog(p: ChangeCategoryDialogProps) {
  return (
    <ModalFrame isOpen onClose={p.onClose} title="关联分类" size="sm">
      <p className="text-sm text-gray-500">为「{p.channelName || "此频道"}」选择归属分类</p>
      <CategoryChoice label="分类" noneText="无分类" emptyText="暂无可用分类" categories={p.categories} value={p.value} onChange={p.onChange} />
      <DialogActions onCancel={p.onClose} onConfirm={p.onSubmit} />
    </ModalFrame>
  );
}
