// Sending one message from the composer: uploads, the local "pending" copy, the post to the service and
// the hand-over to the agent bridges. The bridges only ever see the typed text, never attachment lines.
import { apiClient, generateMessageId, uploadFile } from "../../api";
import { showToast } from "../../kit";
import { handleDirectMessage, handleGroupMention, prepareGroupMention } from "../../bot_bridge";
import { type Conversation, type MessageMention, type PendingFile, type ServerMessage, useAppStore } from "../../store";
import { forgetComposerHandOver, markComposerHandOver } from "../../realtime";
import { attachmentLine } from "./messageText";
import { errorText } from "../../shared";

export const REFUSED_TOAST = "消息包含违规内容，请修改后重试";
/** Kept with a channel message that had nowhere to go: only the service carries channel messages. */
export const NOT_SIGNED_IN_ERROR = "未登录，消息未发送";
const SLOW_SEND_MS = 3000;

export interface Outgoing {
  channelId: string;
  text: string;
  mentionedIds: string[];
  mentions: MessageMention[];
  files: PendingFile[];
  /** The ids of the channel members loaded for mentions. */
  memberIds: string[];
  /** Clears the editor once the uploads are through. */
  clearEditor: () => void;
}

/** Uploads every file at once; answers the lines of those that went up, marking the others failed. */
async function uploadAll(channelId: string, files: PendingFile[]): Promise<string[] | null> {
  const store = useAppStore.getState();
  for (const f of files) store.updatePendingFileStatus(channelId, f.id, "uploading");
  const token = store.serverToken;
  const results = await Promise.all(
    files.map(async (f) => {
      try {
        const url = await uploadFile(f.file, token);
        if (!url) throw new Error("上传失败");
        return { f, url };
      } catch (e) {
        useAppStore.getState().updatePendingFileStatus(channelId, f.id, "failed", { error: errorText(e) || "上传失败" });
        return { f, url: null };
      }
    }),
  );
  const ok = results.filter((r) => r.url !== null);
  const failed = results.length - ok.length;
  if (ok.length === 0) {
    showToast(failed === 1 ? "文件上传失败，请重试" : `${failed} 个文件全部上传失败`);
    return null;
  }
  if (failed > 0) showToast(`${failed} 个文件上传失败，已跳过`);
  for (const r of ok) useAppStore.getState().removePendingFile(channelId, r.f.id);
  return ok.map((r) => attachmentLine(r.f.file.name, r.url as string));
}

function moveToTop(channelId: string, content: string): void {
  const s = useAppStore.getState();
  const bump = (list: Conversation[], set: (l: Conversation[]) => void) => {
    const found = list.find((c) => c.id === channelId);
    if (!found) return false;
    set([{ ...found, lastMessage: content, lastMessageAt: Date.now() }, ...list.filter((c) => c.id !== channelId)]);
    return true;
  };
  if (!bump(s.dmChannels, s.setDMChannels)) bump(s.groupChannels, s.setGroupChannels);
}

function failed(channelId: string, id: string, e: unknown): void {
  const text = errorText(e);
  useAppStore.getState().updateServerMessageStatus(channelId, id, "failed", text);
  if (text.includes("违规")) showToast(REFUSED_TOAST);
}

/** Posts the message; false when nothing was sent (nothing to send, or every upload failed). */
export async function sendComposed(out: Outgoing): Promise<boolean> {
  const { channelId, text, mentionedIds, mentions } = out;
  let lines: string[] = [];
  if (out.files.length > 0) {
    const uploaded = await uploadAll(channelId, out.files);
    if (uploaded === null) return false;
    lines = uploaded;
  }
  const content = [text, ...lines].filter((part) => part !== "").join("\n");
  if (!content) return false;
  out.clearEditor();

  const store = useAppStore.getState();
  const user = store.serverUser;
  const senderId = user?.id ?? "user";
  const senderName = (typeof user?.username === "string" && user.username) || "User";
  const id = generateMessageId();
  const local: ServerMessage = {
    id,
    senderId,
    senderName,
    content,
    timestamp: Date.now(),
    isBot: false,
    senderType: "user",
    quotedId: store.quotedMessage?.id,
    status: "pending",
    mentionedIds,
    mentions,
  };
  store.addServerMessage(channelId, local);
  store.resetChannelEventFeedback(channelId);
  const slow = setTimeout(() => console.log("[MessageInput] Send still running after 3s:", id), SLOW_SEND_MS);
  store.clearQuotedMessage();

  const conversation = store.dmChannels.find((c) => c.id === channelId);
  const signedIn = user !== null && store.serverToken !== null;
  const post = (ids: string[], extra: { mentions?: typeof mentions } = {}) =>
    apiClient.sendMessage({
      channelId,
      id,
      content,
      senderId,
      senderName,
      senderType: "user",
      quotedId: local.quotedId,
      mentionedIds: ids,
      ...extra,
    });
  try {
    if (conversation) {
      if (!signedIn) return true;
      let botIds: string[] = [];
      try {
        const bots = (await apiClient.getDmChannelMembers(channelId)).filter((m) => m.member_type === "bot").map((m) => String(m.user_id));
        botIds = bots.length === 1 ? bots : bots.length > 1 ? mentionedIds.filter((m) => bots.includes(m)) : [];
      } catch (e) {
        console.error("[MessageInput] Failed to load DM members:", e);
        if (conversation.friendId?.length === 9) botIds = [conversation.friendId];
      }
      const posting = post(botIds);
      void handleDirectMessage(channelId, text, botIds[0] ?? conversation.friendId ?? "", senderId);
      try {
        const answer = await posting;
        confirm(channelId, id, answer, content);
      } catch (e) {
        failed(channelId, id, e);
      }
      return true;
    }

    if (!signedIn) {
      // The gateway has no channel messages of its own (its chat.send wants an agent's session), so
      // without the service the message is not sent: shown failed rather than pending for ever.
      useAppStore.getState().updateServerMessageStatus(channelId, id, "failed", NOT_SIGNED_IN_ERROR);
      return true;
    }

    const handsOver = mentionedIds.length > 0;
    if (handsOver) markComposerHandOver(id);
    // The post leaves first, ahead of the bots' lookups and of the redraw of the list.
    const posting = post(mentionedIds, mentions.length > 0 ? { mentions } : {});
    // The bots' lookups run beside the post rather than after it.
    if (handsOver) prepareGroupMention(mentionedIds, out.memberIds);
    let answer;
    try {
      answer = await posting;
    } catch (e) {
      forgetComposerHandOver(id);
      failed(channelId, id, e);
      return true;
    }
    if (handsOver) {
      const serviceId = answer?.id ? String(answer.id) : id;
      markComposerHandOver(serviceId);
      void handleGroupMention(serviceId, channelId, text, mentionedIds, senderId, mentionedIds, out.memberIds);
      // With the lookups in, the hand-over's chat.send leaves within this turn; the local copy takes the
      // service's id and status in the next one, so that redrawing the list does not come first.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    confirm(channelId, id, answer, content);
    return true;
  } finally {
    clearTimeout(slow);
  }
}

function confirm(channelId: string, id: string, answer: { id?: string; sender_xp?: number } | undefined, content: string): void {
  const s = useAppStore.getState();
  const serviceId = answer?.id ? String(answer.id) : id;
  if (serviceId !== id) s.updateServerMessageId(channelId, id, serviceId);
  s.updateServerMessageStatus(channelId, serviceId, "confirmed");
  moveToTop(channelId, content);
  if (typeof answer?.sender_xp === "number") s.setTotalExp(answer.sender_xp);
}
