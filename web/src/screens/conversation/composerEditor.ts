// The two hooks that join the composer's editor to the store: the draft shown and kept per
// conversation (with paste and emoji), and the mention popup (its query, keys and choice).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type RefObject } from "react";
import { showToast } from "../../kit";
import { useAppStore } from "../../store";
import { popupKey, readComposerClipboard } from "./conversationActions";
import { usePressOutside } from "./composerHooks";
import { addComposerFiles, editorText, mentionQuery } from "./composerModel";
import { adoptPictures, appendMention, caretInside, insertMention, insertPlainText, placeCaretAtEnd } from "./editorDom";
import { type MentionCandidate, mentionMatches } from "./MentionPopup";
import { INSERT_MENTION } from "./messageText";

/**
 * The editor's text kept as the open conversation's draft; `empty` drives the placeholder. `onRefill`
 * runs whenever another draft replaces the text (the mention popup closes then).
 */
export function useDraftEditor(editorRef: RefObject<HTMLDivElement | null>, channelId: string | null, draft: string, onRefill: () => void) {
  const shownChannel = useRef<string | null>(null);
  const [empty, setEmpty] = useState(true);

  const storeDraft = useCallback(() => {
    const el = editorRef.current;
    const id = useAppStore.getState().currentChannelId;
    if (!el || !id) return;
    const text = editorText(el);
    setEmpty(text === "" && !el.querySelector(".mention"));
    useAppStore.getState().setDraft(id, text);
  }, [editorRef]);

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
    onRefill();
    if (changed && document.activeElement === el) placeCaretAtEnd(el);
    else if (!changed) placeCaretAtEnd(el);
  }, [channelId, draft, editorRef, onRefill]);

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
  }, [editorRef, storeDraft]);

  const clear = (id: string) => {
    editorRef.current?.replaceChildren();
    setEmpty(true);
    useAppStore.getState().setDraft(id, "");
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

  const adopt = () => {
    const el = editorRef.current;
    if (el && el.querySelector("img")) void adoptPictures(el);
    storeDraft();
  };

  return { empty, storeDraft, clear, onPaste, pasteFromMenu, insertEmoji, adopt };
}

/** The "@" popup: opened by the text before the caret, moved by the arrow keys, closed outside it. */
export function useMentionPopup(editorRef: RefObject<HTMLDivElement | null>, candidates: MentionCandidate[], afterChoice: () => void) {
  const popupRef = useRef<HTMLDivElement>(null);
  const savedRange = useRef<Range | null>(null);
  const [popup, setPopup] = useState<{ query: string; index: number } | null>(null);
  const close = useCallback(() => setPopup(null), []);
  usePressOutside(popup !== null, popupRef, close);

  const detect = () => {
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

  const choose = (m: MentionCandidate) => {
    const el = editorRef.current;
    if (!el) return;
    const saved = savedRange.current;
    savedRange.current = null;
    insertMention(el, saved, m.id, m.name);
    afterChoice();
    setPopup(null);
  };

  /** True when the popup took the key. */
  const onKey = (e: KeyboardEvent<HTMLDivElement>): boolean => {
    if (!popup) return false;
    const list = mentionMatches(candidates, popup.query);
    const step = popupKey(e.key, popup.index, list.length);
    if (step === null) return false;
    e.preventDefault();
    if (step === "close") setPopup(null);
    else if (step === "choose") {
      if (list.length > 0) choose(list[Math.min(popup.index, list.length - 1)]);
    } else setPopup({ ...popup, index: step.index });
    return true;
  };

  return { popup, popupRef, detect, choose, close, onKey };
}
