// A conversation's right-click menu: its header, copying the id, export, renaming an own group chat, and
// the steps that ask first (conversationActions.ts holds what they do).
import { Users } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { ContextMenuItem, ContextMenuSeparator, copyText, isSubmitEnter, LAYER, useOutsidePress } from "../../kit";
import { initialOf } from "../../shared";
import { type Confirmation, conversationConfirmations, renameGroup, resetSessions } from "./messagesActions";
import { type ConversationEntry, createdByOther, isOwnGroup } from "./directMessageActions";

const RENAME_LIMIT = 30;

export function Crown() {
  return (
    <span title="对方是群主" aria-label="对方是群主" className="shrink-0 text-xs">
      👑
    </span>
  );
}

export interface ConversationMenuItemsProps {
  entry: ConversationEntry;
  ownId: string | undefined;
  onAsk: (c: Confirmation) => void;
  onExport: (id: string, name: string) => void;
  onClose: () => void;
}

export function ConversationMenuItems({ entry, ownId, onAsk, onExport, onClose }: ConversationMenuItemsProps) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const group = entry.kind === "group";
  const own = group && isOwnGroup(entry.id, ownId);
  const asks = conversationConfirmations(entry, ownId);
  return (
    <>
      <div className="flex items-center gap-2 px-4">
        {group ? (
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-indigo-100 text-indigo-600">
            <Users className="h-4 w-4" />
          </span>
        ) : (
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
            {initialOf(entry.friendName, "?")}
          </span>
        )}
        <span className="min-w-0">
          <span className="flex items-center gap-1">
            <span className="truncate text-sm font-semibold text-gray-900">{entry.friendName || "未命名"}</span>
            {createdByOther(entry, ownId) && <Crown />}
          </span>
          <span className="block truncate font-mono text-[11px] text-gray-400">{entry.id}</span>
        </span>
      </div>
      {renaming !== null ? (
        <RenameEditor
          initial={renaming}
          onCancel={() => setRenaming(null)}
          onSubmit={async (next) => {
            if (next) await renameGroup(entry.id, next);
            onClose();
          }}
        />
      ) : (
        <div>
          <ContextMenuItem
            onClick={() => {
              void copyText(entry.id);
              onClose();
            }}
          >
            复制会话ID
          </ContextMenuItem>
          <ContextMenuItem
            onClick={() => {
              onExport(entry.id, entry.friendName || "聊天记录");
              onClose();
            }}
          >
            导出聊天记录
          </ContextMenuItem>
          {own && <ContextMenuItem onClick={() => setRenaming(entry.friendName ?? "")}>修改群名</ContextMenuItem>}
        </div>
      )}
      {renaming === null && <ContextMenuSeparator />}
      {renaming === null && (
        <div>
          {group ? (
            own ? (
              <ContextMenuItem danger onClick={() => onAsk(asks.dissolve)}>
                解散本群
              </ContextMenuItem>
            ) : (
              <ContextMenuItem danger onClick={() => onAsk(asks.leave)}>
                退出群聊
              </ContextMenuItem>
            )
          ) : (
            <>
              <ContextMenuItem
                onClick={() => {
                  onClose();
                  void resetSessions(entry.id);
                }}
              >
                卡死重置
              </ContextMenuItem>
              <ContextMenuItem danger onClick={() => onAsk(asks.unfriend)}>
                解除好友
              </ContextMenuItem>
              <ContextMenuItem danger onClick={() => onAsk(asks.block)}>
                拉入黑名单
              </ContextMenuItem>
            </>
          )}
          <ContextMenuItem danger onClick={() => onAsk(asks.clear)}>
            清空聊天内容
          </ContextMenuItem>
          <ContextMenuItem danger onClick={() => onAsk(asks.remove)}>
            删除会话
          </ContextMenuItem>
        </div>
      )}
    </>
  );
}

/** The menu's box at a point; a press outside it calls `onOutside`. */
export function ConversationMenu({ x, y, onOutside, children }: { x: number; y: number; onOutside: () => void; children: ReactNode }) {
  const refObj = useRef<HTMLDivElement>(null);
  useOutsidePress(refObj, onOutside);
  return (
    <div
      ref={refObj}
      role="menu"
      data-testid="context-menu"
      className={`fixed ${LAYER.menu} flex w-[220px] flex-col gap-3 rounded-lg border border-gray-200 bg-white py-3 shadow-xl`}
      style={{ left: x, top: y }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {children}
    </div>
  );
}

function RenameEditor({ initial, onCancel, onSubmit }: { initial: string; onCancel: () => void; onSubmit: (name: string) => Promise<void> }) {
  const [value, setValue] = useState(initial.slice(0, RENAME_LIMIT));
  const submit = () => void onSubmit(value.trim());
  return (
    <div className="flex flex-col gap-2 px-4">
      <input
        autoFocus
        className="rounded border border-gray-300 px-2 py-1 text-sm text-gray-900 outline-none focus:border-indigo-500"
        placeholder="输入新群名"
        maxLength={RENAME_LIMIT}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (isSubmitEnter(e)) submit();
          else if (e.key === "Escape") onCancel();
        }}
      />
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1 text-sm text-gray-600 hover:bg-gray-100" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="rounded bg-indigo-600 px-3 py-1 text-sm text-white hover:bg-indigo-700" onClick={submit}>
          确定
        </button>
      </div>
    </div>
  );
}
