// The editor's document work: the caret, mention elements, and pictures dropped or pasted into it turned
// into files. Nothing here reads markup from outside into the editor.
import { base64ToBytes } from "../../native";
import { addComposerFiles } from "./composerModel";

export function placeCaretAtEnd(el: HTMLElement): void {
  const range = document.createRange();
  range.selectNodeContents(el);
  range.collapse(false);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

export function caretInside(el: HTMLElement): Range | null {
  const sel = window.getSelection();
  if (!sel || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  return el.contains(range.startContainer) ? range : null;
}

export function mentionElement(id: string | undefined, name: string): HTMLSpanElement {
  const el = document.createElement("span");
  el.className = "mention";
  el.contentEditable = "false";
  if (id && id !== "undefined") el.dataset.userId = id;
  el.dataset.userName = name;
  el.textContent = `@${name}`;
  return el;
}

/**
 * Puts a mention where the "@query" before the caret was (the range saved when the popup opened, else
 * the caret, else the end), followed by a blank, and leaves the caret after the blank.
 */
export function insertMention(el: HTMLElement, saved: Range | null, id: string, name: string): void {
  el.focus();
  const sel = window.getSelection();
  let range = saved ?? caretInside(el);
  if (!range) {
    placeCaretAtEnd(el);
    range = caretInside(el);
  }
  if (!range) return;
  const node = range.startContainer;
  if (node.nodeType === Node.TEXT_NODE) {
    const before = (node.textContent ?? "").slice(0, range.startOffset);
    const at = before.lastIndexOf("@");
    if (at >= 0) {
      range.setStart(node, at);
      range.deleteContents();
    }
  }
  const mention = mentionElement(id, name);
  const blank = document.createTextNode(" ");
  range.insertNode(blank);
  range.insertNode(mention);
  const after = document.createRange();
  after.setStart(blank, 1);
  after.collapse(true);
  sel?.removeAllRanges();
  sel?.addRange(after);
}

/** Appends a mention and a blank at the end of the text, the caret after them. */
export function appendMention(el: HTMLElement, id: string | undefined, name: string): void {
  el.focus();
  el.appendChild(mentionElement(id, name));
  el.appendChild(document.createTextNode(" "));
  placeCaretAtEnd(el);
}

/**
 * Puts plain text in place of the selection inside the editor, the caret after it; without a caret
 * inside, at the end (and the caret moves there only when `caretToEnd`).
 */
export function insertPlainText(el: HTMLElement, text: string, caretToEnd: boolean): void {
  const range = caretInside(el);
  const node = document.createTextNode(text);
  if (range) {
    range.deleteContents();
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
  } else {
    el.appendChild(node);
    if (caretToEnd) placeCaretAtEnd(el);
  }
}

/** The name a pasted picture's file takes. */
export function pastedName(): string {
  return `粘贴图片-${Date.now()}.png`;
}

/** Pictures that landed in the editor (dragged or pasted as markup) become pending files and leave it. */
export async function adoptPictures(editor: HTMLElement): Promise<void> {
  const images = Array.from(editor.querySelectorAll("img"));
  if (images.length === 0) return;
  const files: File[] = [];
  for (const img of images) {
    const src = img.getAttribute("src") ?? "";
    img.remove();
    try {
      if (src.startsWith("data:")) {
        const match = /^data:([^;,]*)(;base64)?,(.*)$/s.exec(src);
        if (!match) continue;
        const type = match[1] || "image/png";
        const bytes = match[2] ? base64ToBytes(match[3]) : new TextEncoder().encode(decodeURIComponent(match[3]));
        files.push(new File([bytes], pastedName(), { type }));
      } else if (src.startsWith("blob:")) {
        const blob = await (await fetch(src)).blob();
        files.push(new File([blob], pastedName(), { type: blob.type || "image/png" }));
      }
    } catch (e) {
      console.error("[MessageInput] picture could not be read:", e);
    }
  }
  if (files.length > 0) addComposerFiles(files);
}
