// The small pieces around the composer's editor: the quote bar, the attach button with its file chooser,
// the emoji button with its picker, and the editor's own right-click menu.
import { Paperclip, Reply, Smile, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { ContextMenu, ContextMenuItem } from "../../kit";
import { useAppStore } from "../../store";
import { addComposerFiles } from "./composerModel";
import { EmojiPicker } from "./EmojiPicker";
import { copyText } from "./messageText";

export function QuoteBar() {
  const quoted = useAppStore((s) => s.quotedMessage);
  if (!quoted) return null;
  return (
    <div className="mb-1 flex items-center gap-2 rounded-t-lg bg-[#2B2D31] px-3 py-1.5 text-xs text-gray-300" data-testid="quote-bar">
      <Reply className="h-3.5 w-3.5 shrink-0" />
      <span className="shrink-0 font-semibold">{quoted.senderName}</span>
      <span className="min-w-0 flex-1 truncate text-gray-400">{quoted.content}</span>
      <button
        type="button"
        title="取消回复"
        className="text-gray-400 hover:text-gray-100"
        onClick={() => useAppStore.getState().clearQuotedMessage()}
      >
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

/** The emoji button; its picker closes on a press outside it. */
export function AttachButton() {
  const fileInputRef = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" title="发送文件" className="p-1.5 text-gray-400 hover:text-gray-100" onClick={() => fileInputRef.current?.click()}>
        <Paperclip className="h-5 w-5" />
      </button>
      <input
        ref={fileInputRef}
        type="file"
        multiple
        hidden
        data-testid="file-input"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = "";
          if (files.length > 0) addComposerFiles(files);
        }}
      />
    </>
  );
}

export function EmojiButton({ onPick }: { onPick: (emoji: string) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);
  return (
    <div className="relative" ref={ref}>
      <button type="button" title="表情" className="p-1.5 text-gray-400 hover:text-gray-100" onClick={() => setOpen((v) => !v)}>
        <Smile className="h-5 w-5" />
      </button>
      {open && <EmojiPicker onPick={onPick} />}
    </div>
  );
}

/** "粘贴", and "复制选中内容" while text is selected. */
export function ComposerMenu({ x, y, onPaste, onClose }: { x: number; y: number; onPaste: () => void; onClose: () => void }) {
  const selection = window.getSelection()?.toString() ?? "";
  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <div>
        <ContextMenuItem onClick={onPaste}>粘贴</ContextMenuItem>
        {selection && (
          <ContextMenuItem
            onClick={() => {
              void copyText(selection);
              onClose();
            }}
          >
            复制选中内容
          </ContextMenuItem>
        )}
      </div>
    </ContextMenu>
  );
}
