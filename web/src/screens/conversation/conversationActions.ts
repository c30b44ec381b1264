// The conversation screens' calls: the members offered for mentions, the clipboard read from the composer's
// own menu, and deleting or marking a message.
import { apiClient } from "../../api";
import { base64ToBytes, readClipboardImage, readClipboardText } from "../../native";
import { type ServerMessage, useAppStore } from "../../store";
import { addComposerFiles } from "./composerModel";
import { pastedName } from "./editorDom";
import type { MentionCandidate } from "./MentionPopup";

/**
 * A channel's members as mention choices, without the writer (`selfId`), who has no one to call by
 * mentioning themself; a service "Unknown" name gives way to the user name.
 */
export async function loadMentionCandidates(channelId: string, selfId: string | null): Promise<MentionCandidate[]> {
  const list = await apiClient.getChannelMembers(channelId);
  return list
    .map((m) => ({
      id: String(m.member_id ?? m.user_id ?? ""),
      name: (m.name && m.name !== "Unknown" ? m.name : m.username) || "未知",
      memberType: m.member_type === "bot" ? ("bot" as const) : ("user" as const),
    }))
    .filter((m) => m.id !== selfId);
}

/** The clipboard image as a PNG file: raw RGBA pixels are encoded, anything else is taken as PNG bytes. */
export async function clipboardImageFile(): Promise<File | null> {
  let image;
  try {
    image = await readClipboardImage();
  } catch (e) {
    console.log("[MessageInput] No clipboard image:", e);
    return null;
  }
  if (!image || typeof image.rgba !== "string") return null;
  const bytes = base64ToBytes(image.rgba);
  if (bytes.length === image.width * image.height * 4 && image.width > 0) {
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.putImageData(new ImageData(new Uint8ClampedArray(bytes), image.width, image.height), 0, 0);
    const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/png"));
    return blob ? new File([blob], pastedName(), { type: "image/png" }) : null;
  }
  return new File([bytes], pastedName(), { type: "image/png" });
}

/** The menu's "粘贴": a clipboard image becomes a pending file, else the clipboard text; null for neither. */
export async function readComposerClipboard(): Promise<string | null> {
  const image = await clipboardImageFile();
  if (image) {
    addComposerFiles([image]);
    return null;
  }
  return (await readClipboardText()) || null;
}

/** Where the popup's selection moves for a key, or what the key does; null for a key the popup leaves alone. */
export function popupKey(key: string, index: number, count: number): { index: number } | "choose" | "close" | null {
  if (key === "ArrowDown") return { index: Math.min(index + 1, Math.max(0, count - 1)) };
  if (key === "ArrowUp") return { index: Math.max(index - 1, 0) };
  if (key === "Enter" || key === "Tab") return "choose";
  if (key === "Escape") return "close";
  return null;
}

/** Deletes the message at the service, then here; a refusal is logged and the message stays. */
export async function deleteMessage(channelId: string, m: ServerMessage): Promise<void> {
  try {
    await apiClient.deleteMessage(channelId, m.id);
    useAppStore.getState().removeServerMessage(channelId, m.id);
  } catch (e) {
    console.error("[MessageList] Delete failed:", e);
  }
}

/** Marks or unmarks the message at the service, then here; a refusal is logged and nothing changes. */
export async function toggleMessagePin(channelId: string, m: ServerMessage): Promise<void> {
  try {
    await apiClient.togglePinMessage(channelId, m.id);
    useAppStore.getState().updateServerMessage(channelId, m.id, { isPinned: !m.isPinned });
  } catch (e) {
    console.error("[MessageList] Pin toggle failed:", e);
  }
}
