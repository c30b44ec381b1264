// The composer's plain parts: reading the editor into text and mentions, the pending-file rules and the
// labels of the file tiles.
import { showToast } from "../../kit";
import { MAX_PENDING_FILES, type MessageMention, type PendingFile, useAppStore } from "../../store";

export const MAX_FILE_BYTES = 10 * 1024 * 1024;
export const MAX_MENTION_QUERY = 30;

type Piece = { text: string } | { userId: string; name: string };

function pieces(node: Node, out: Piece[]): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      out.push({ text: child.textContent ?? "" });
    } else if (child instanceof HTMLElement) {
      if (child.classList.contains("mention")) {
        const userId = child.dataset.userId;
        const name = child.dataset.userName || (child.textContent ?? "").replace(/^@/, "").trim();
        out.push(userId ? { userId, name } : { text: `@${name}` });
      } else if (child.tagName === "BR") {
        out.push({ text: "\n" });
      } else {
        // A block the browser made for a line break starts a new line.
        if ((child.tagName === "DIV" || child.tagName === "P") && out.length > 0) out.push({ text: "\n" });
        pieces(child, out);
      }
    }
  }
}

export interface Serialized {
  content: string;
  mentionedIds: string[];
  mentions: MessageMention[];
}

/**
 * The editor as the text that is sent. Mention offsets count characters of that text, after the leading
 * blanks are trimmed away, so they point at the "@" the receiver sees.
 */
export function serializeComposer(editor: HTMLElement): Serialized {
  const list: Piece[] = [];
  pieces(editor, list);
  let raw = "";
  const mentionedIds: string[] = [];
  const found: MessageMention[] = [];
  for (const p of list) {
    if ("text" in p) {
      raw += p.text;
      continue;
    }
    const label = `@${p.name}`;
    found.push({ userId: p.userId, name: p.name, offset: raw.length, length: label.length });
    if (!mentionedIds.includes(p.userId)) mentionedIds.push(p.userId);
    raw += label;
  }
  const lead = raw.length - raw.trimStart().length;
  const content = raw.trim();
  const mentions = found.map((m) => ({ ...m, offset: m.offset - lead }));
  return { content, mentionedIds, mentions };
}

/** The editor's plain text, as drafts keep it. */
export function editorText(editor: HTMLElement): string {
  const list: Piece[] = [];
  pieces(editor, list);
  return list.map((p) => ("text" in p ? p.text : `@${p.name}`)).join("");
}

/** A name whose UTF-8 bytes were read one byte per character is read again as UTF-8. */
export function repairFileName(name: string): string {
  const codes = Array.from(name, (c) => c.charCodeAt(0));
  if (!codes.some((c) => c >= 0x80) || codes.some((c) => c > 0xff)) return name;
  try {
    const bytes = Uint8Array.from(name, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return name;
  }
}

function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  }
}

/** Adds files to the open conversation's pending list within the count and size limits; answers how many. */
export function addComposerFiles(files: File[]): number {
  const store = useAppStore.getState();
  const channelId = store.currentChannelId;
  if (!channelId) return 0;
  const free = Math.max(0, MAX_PENDING_FILES - (store.pendingFiles[channelId]?.length ?? 0));
  if (free === 0) {
    showToast(`一次最多选择 ${MAX_PENDING_FILES} 个文件`, "error");
    return 0;
  }
  const taken: File[] = [];
  const skipped: string[] = [];
  for (const f of files) {
    if (taken.length >= free) break;
    if (f.size > MAX_FILE_BYTES) skipped.push(f.name);
    else taken.push(f);
  }
  if (skipped.length > 0) showToast(`已跳过超过 10MB 的文件：${skipped.join("、")}`, "error");
  for (const file of taken) {
    const pending: PendingFile = {
      id: newId(),
      file,
      previewUrl: URL.createObjectURL(file),
      isImage: file.type.startsWith("image/"),
      displayName: repairFileName(file.name),
      status: "pending",
    };
    store.addPendingFile(channelId, pending);
  }
  return taken.length;
}

/** A tile's label: at most 8 characters, the extension kept. */
export function shortFileName(name: string): string {
  if (name.length <= 8) return name;
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot) : "";
  const stem = dot >= 0 ? name.slice(0, dot) : name;
  return `${stem.slice(0, Math.max(1, 8 - ext.length - 1))}…${ext}`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The mention query being typed before the caret in a text node, or null when there is none. */
export function mentionQuery(textBeforeCaret: string): string | null {
  const at = textBeforeCaret.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && textBeforeCaret[at - 1] !== " ") return null;
  const query = textBeforeCaret.slice(at + 1);
  if (query.includes(" ") || query.length > MAX_MENTION_QUERY) return null;
  return query;
}
