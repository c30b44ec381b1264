// The editor under the message list: text with inline mentions, emoji, attachments, the quote bar and
// sending. Drafts are plain text per conversation and come back as text nodes, never as markup.
import { Paperclip, Send } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { useGateway } from "../../gateway_link";
import { showToast } from "../../kit";
import { MAX_PENDING_FILES, type PendingFile, useAppStore } from "../../store";
import { popupKey, readComposerClipboard } from "./composerActions";
import { useMentionCandidates, usePressOutside, useReleasePreviews } from "./composerHooks";
import { addComposerFiles, editorText, mentionQuery, serializeComposer } from "./composerModel";
import { ComposerMenu, EmojiButton, QuoteBar } from "./ComposerParts";
import { adoptPictures, appendMention, caretInside, insertMention, insertPlainText, placeCaretAtEnd } from "./editorDom";
import { useFileDrops } from "./fileDrops";
import { type MentionCandidate, MentionPopup, mentionMatches } from "./MentionPopup";
import { INSERT_MENTION } from "./messageText";
import { PendingFilesStrip } from "./PendingFiles";
import { sendComposed } from "./send";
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
  const gateway = useGateway();

  const editorRef = useRef<HTMLDivElement>(null);
  const fileInputRef = useRef<HTMLInputElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const savedRange = useRef<Range | null>(null);
  const shownChannel = useRef<string | null>(null);
  const [sending, setSending] = useState(false);
  const [highlight, setHighlight] = useState(false);
  const [popup, setPopup] = useState<{ query: string; index: number } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [empty, setEmpty] = useState(true);
  const candidates = useMentionCandidates(channelId, dmMode, membersVersion);
  const closePopup = useCallback(() => setPopup(null), []);

  useFileDrops(channelId, setHighlight);
  useReleasePreviews();
  usePressOutside(popup !== null, popupRef, closePopup);

  const storeDraft = useCallback(() => {
    const el = editorRef.current;
    const id = useAppStore.getState().currentChannelId;
    if (!el || !id) return;
    const text = editorText(el);
    setEmpty(text === "" && !el.querySelector(".mention"));
    useAppStore.getState().setDraft(id, text);
  }, []);

  // Another conversation shows its own draft as plain text; a draft written elsewhere fills a blank editor.
  useLayoutEffect(() => {
    const el = editorRef.current;
    if (!el) return;
    const changed = shownChannel.current !== channelId;
    if (!changed && !(draft !== "" && editorText(el) === "")) return;
    shownChannel.current = channelId;
    el.replaceChildren();
    if (draft) el.appendChild(document.createTextNode(draft));
    setEmpty(draft === "");
    setPopup(null);
    if (changed && document.activeElement === el) placeCaretAtEnd(el);
    else if (!changed) placeCaretAtEnd(el);
  }, [channelId, draft]);

  // The member sidebar asks for a mention at the end of the text.
  useEffect(() => {
    const onInsert = (e: Event) => {
      const detail = (e as CustomEvent<{ name?: string; id?: string }>).detail;
      const el = editorRef.current;
      if (!el || !detail?.name) return;
      appendMention(el, detail.id, detail.name);
      storeDraft();
    };
    window.addEventListener(INSERT_MENTION, onInsert);
    return () => window.removeEventListener(INSERT_MENTION, onInsert);
  }, [storeDraft]);

  const detectMention = () => {
    const el = editorRef.current;
    const range = el ? caretInside(el) : null;
    const node = range?.startContainer;
    const query = range && node?.nodeType === Node.TEXT_NODE ? mentionQuery((node.textContent ?? "").slice(0, range.startOffset)) : null;
    if (!range || query === null) {
      setPopup(null);
      return;
    }
    savedRange.current = range.cloneRange();
    setPopup({ query, index: 0 });
  };

  const onInput = () => {
    const el = editorRef.current;
    if (el && el.querySelector("img")) void adoptPictures(el);
    storeDraft();
    detectMention();
  };

  const chooseMember = (m: MentionCandidate) => {
    const el = editorRef.current;
    if (!el) return;
    const saved = savedRange.current;
    savedRange.current = null;
    insertMention(el, saved, m.id, m.name);
    storeDraft();
    setPopup(null);
  };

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
          el.replaceChildren();
          setEmpty(true);
          useAppStore.getState().setDraft(id, "");
          setPopup(null);
        },
        legacySend: (channel, content) => gateway.sendMessage(channel, content),
      });
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // A key that finishes an input-method composition is the composition's, never a send.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    const step = popup ? popupKey(e.key, popup.index, mentionMatches(candidates, popup.query).length) : null;
    if (popup && step !== null) {
      e.preventDefault();
      const list = mentionMatches(candidates, popup.query);
      if (step === "close") setPopup(null);
      else if (step === "choose") {
        if (list.length > 0) chooseMember(list[Math.min(popup.index, list.length - 1)]);
      } else setPopup({ ...popup, index: step.index });
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      if (e.shiftKey) {
        document.execCommand("insertLineBreak");
        storeDraft();
      } else void send();
    }
  };

  // Paste takes files and plain text only; markup never enters the editor.
  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    const files = Array.from(e.clipboardData.items)
      .filter((i) => i.kind === "file")
      .map((i) => i.getAsFile())
      .filter((f): f is File => f !== null);
    e.preventDefault();
    if (files.length > 0) {
      addComposerFiles(files);
      return;
    }
    const text = e.clipboardData.getData("text/plain");
    if (text) document.execCommand("insertText", false, text);
  };

  const pasteFromMenu = async () => {
    setMenu(null);
    try {
      const text = await readComposerClipboard();
      const el = editorRef.current;
      if (!el || !text) return;
      insertPlainText(el, text, true);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    } catch (e) {
      console.error("[MessageInput] Clipboard read failed:", e);
      showToast("读取剪贴板失败，请试 Ctrl+V");
    }
  };

  const insertEmoji = (emoji: string) => {
    const el = editorRef.current;
    const id = useAppStore.getState().currentChannelId;
    if (!el || !id) return;
    const previous = useAppStore.getState().drafts[id] ?? "";
    insertPlainText(el, emoji, false);
    setEmpty(false);
    useAppStore.getState().setDraft(id, previous + emoji);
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
        {popup && candidates.length > 0 && (
          <MentionPopup searchText={popup.query} members={candidates} selectedIndex={popup.index} onSelect={chooseMember} popupRef={popupRef} />
        )}
        <div className="flex items-end gap-1 px-2 py-1.5">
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
          <div className="relative min-w-0 flex-1">
            {empty && <div className="pointer-events-none absolute top-1.5 left-1 text-sm text-gray-500">图片文件可拖放.SHIFT+ENTER换行</div>}
            <div
              ref={editorRef}
              role="textbox"
              aria-multiline="true"
              aria-label="消息"
              contentEditable
              suppressContentEditableWarning
              data-testid="editor"
              className={EDITOR_CLASS}
              onInput={onInput}
              onKeyDown={onKeyDown}
              onPaste={onPaste}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                setMenu({ x: e.clientX, y: e.clientY });
              }}
            />
          </div>
          <EmojiButton onPick={insertEmoji} />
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
      {menu && <ComposerMenu x={menu.x} y={menu.y} onPaste={() => void pasteFromMenu()} onClose={() => setMenu(null)} />}
    </div>
  );
}
