// The editor under the message list: text with inline mentions, emoji, attachments, the quote bar and
// sending. Drafts are plain text per conversation and come back as text nodes, never as markup.
import { Send } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { useGateway } from "../../gateway_link";
import { MAX_PENDING_FILES, type PendingFile, useAppStore } from "../../store";
import { useDraftEditor, useMentionPopup } from "./composerEditor";
import { useMentionCandidates, useReleasePreviews } from "./composerHooks";
import { editorText, serializeComposer } from "./composerModel";
import { AttachButton, ComposerMenu, EmojiButton, QuoteBar } from "./ComposerParts";
import { useFileDrops } from "./fileDropActions";
import { MentionPopup } from "./MentionPopup";
import { PendingFilesStrip } from "./PendingFiles";
import { sendComposed } from "./sendActions";
import { WorkingRowSlot } from "./slots";

const NO_PENDING: PendingFile[] = [];
const EDITOR_CLASS =
  "max-h-48 min-h-[32px] overflow-y-auto px-1 py-1.5 text-sm break-words whitespace-pre-wrap text-gray-100 outline-none [&_.mention]:rounded [&_.mention]:bg-indigo-500/30 [&_.mention]:px-0.5 [&_.mention]:text-indigo-200";

export function MessageInput() {
  const channelId = useAppStore((s) => s.currentChannelId);
  const dmMode = useAppStore((s) => s.dmMode);
  const membersVersion = useAppStore((s) => s.membersVersion);
  const draft = useAppStore((s) => (s.currentChannelId ? s.drafts[s.currentChannelId] : undefined) ?? "");
  const pending = useAppStore((s) => (s.currentChannelId ? s.pendingFiles[s.currentChannelId] : undefined) ?? NO_PENDING);
  // The hook keeps the store's gateway flags in step while the composer is shown.
  useGateway();

  const editorRef = useRef<HTMLDivElement>(null);
  const [sending, setSending] = useState(false);
  const [highlight, setHighlight] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const candidates = useMentionCandidates(channelId, dmMode, membersVersion);
  // The popup's choice stores the draft; the draft's refill closes the popup.
  const mention = useMentionPopup(editorRef, candidates, () => editor.storeDraft());
  const editor = useDraftEditor(editorRef, channelId, draft, mention.close);

  useFileDrops(channelId, setHighlight);
  useReleasePreviews();

  const send = async () => {
    const el = editorRef.current;
    const s = useAppStore.getState();
    const id = s.currentChannelId;
    if (!el || !id || sending) return;
    const files = (s.pendingFiles[id] ?? []).filter((f) => f.status !== "failed");
    const typed = s.drafts[id] ?? "";
    if (!typed.trim() && files.length === 0 && editorText(el).trim() === "") return;
    const serialized = serializeComposer(el);
    const text = serialized.content || typed.trim();
    if (!text && files.length === 0) return;
    setSending(true);
    try {
      await sendComposed({
        channelId: id,
        text,
        mentionedIds: serialized.mentionedIds,
        mentions: serialized.content ? serialized.mentions : [],
        files,
        memberIds: candidates.map((c) => c.id),
        clearEditor: () => {
          editor.clear(id);
          mention.close();
        },
      });
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // A key that finishes an input-method composition is the composition's, never a send.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (mention.onKey(e) || e.key !== "Enter") return;
    e.preventDefault();
    if (e.shiftKey) {
      document.execCommand("insertLineBreak");
      editor.storeDraft();
    } else void send();
  };

  if (!channelId) return null;
  const uploading = pending.some((f) => f.status === "uploading");

  return (
    <div className="relative px-4 pt-1" data-testid="message-input">
      <WorkingRowSlot />
      <QuoteBar />
      <PendingFilesStrip files={pending} channelId={channelId} />
      <div className={`relative rounded-lg bg-[#383A40] ${highlight ? "ring-2 ring-indigo-400" : ""}`}>
        {highlight && (
          <div className="pointer-events-none absolute inset-x-0 -top-7 text-center text-xs text-indigo-200" data-testid="drop-banner">
            释放以添加 {pending.length}/{MAX_PENDING_FILES} 个文件
          </div>
        )}
        {mention.popup && candidates.length > 0 && (
          <MentionPopup
            searchText={mention.popup.query}
            members={candidates}
            selectedIndex={mention.popup.index}
            onSelect={mention.choose}
            popupRef={mention.popupRef}
          />
        )}
        <div className="flex items-end gap-1 px-2 py-1.5">
          <AttachButton />
          <div className="relative min-w-0 flex-1">
            {editor.empty && (
              <div className="pointer-events-none absolute top-1.5 right-1 left-1 truncate text-sm text-gray-500">图片文件可拖放.SHIFT+ENTER换行</div>
            )}
            <div
              ref={editorRef}
              role="textbox"
              aria-multiline="true"
              aria-label="消息"
              contentEditable
              suppressContentEditableWarning
              data-testid="editor"
              className={EDITOR_CLASS}
              onInput={() => {
                editor.adopt();
                mention.detect();
              }}
              onKeyDown={onKeyDown}
              onPaste={editor.onPaste}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                setMenu({ x: e.clientX, y: e.clientY });
              }}
            />
          </div>
          <EmojiButton onPick={editor.insertEmoji} />
          <button
            type="button"
            title="发送"
            disabled={sending || uploading}
            className="rounded bg-indigo-500 p-1.5 text-white hover:bg-indigo-600 disabled:opacity-50"
            onClick={() => void send()}
          >
            <Send className="h-4 w-4" />
            <span className="sr-only">发送</span>
          </button>
        </div>
      </div>
      {menu && (
        <ComposerMenu
          x={menu.x}
          y={menu.y}
          onPaste={() => {
            setMenu(null);
            void editor.pasteFromMenu();
          }}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
