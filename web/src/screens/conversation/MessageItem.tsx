// One message of the list: sender, time, delivery state, the quote line, the text with its mentions, the
// attachments and the reply button. Everything that came from the service or another user is rendered as
// text nodes; addresses pass `absoluteFileUrl` before they reach a `src`.
import { Reply } from "lucide-react";
import { memo, type MouseEvent } from "react";
import { type ServerMessage, useAppStore } from "../../store";
import { AskUserSlot } from "./slots";
import {
  absoluteFileUrl,
  type Attachment,
  extractAttachments,
  formatMessageTime,
  isBotMessage,
  letterAvatar,
  renderMentions,
  senderAvatar,
  senderDisplayName,
} from "./messageText";

export const SYSTEM_SENDER = "000000";

export function LetterAvatar({ name, size = 40 }: { name: string; size?: number }) {
  const { letter, color } = letterAvatar(name);
  return (
    <div
      className="flex shrink-0 items-center justify-center rounded-full font-semibold text-white"
      style={{ width: size, height: size, background: color }}
      aria-hidden="true"
    >
      {letter}
    </div>
  );
}

/** Fetches the file and saves it under its name; when that fails the address opens in a new window. */
export async function downloadFile(url: string, name: string): Promise<void> {
  const address = absoluteFileUrl(url);
  try {
    const res = await fetch(address);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const objectUrl = URL.createObjectURL(await res.blob());
    const a = document.createElement("a");
    a.href = objectUrl;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(objectUrl), 60_000);
  } catch (e) {
    console.error("[MessageList] Download failed:", e);
    window.open(address, "_blank", "noopener,noreferrer");
  }
}

function FileCard({ file }: { file: Attachment }) {
  return (
    <button
      type="button"
      data-testid="file-card"
      className="flex max-w-xs items-center gap-2 rounded-lg border border-[#1F2023] bg-[#2B2D31] px-3 py-2 text-left hover:bg-[#35373C]"
      onClick={() => void downloadFile(file.url, file.name)}
    >
      <span aria-hidden="true">📄</span>
      <span className="min-w-0">
        <span className="block truncate text-sm text-gray-100">{file.name}</span>
        <span className="block text-xs text-gray-400">点击下载</span>
      </span>
    </button>
  );
}

export interface MessageItemProps {
  message: ServerMessage;
  avatarUrl?: string;
  channelId: string;
  onContextMenu: (event: MouseEvent, message: ServerMessage) => void;
  onImageClick: (url: string, name: string) => void;
}

export const MessageItem = memo(function MessageItem({ message, avatarUrl, channelId, onContextMenu, onImageClick }: MessageItemProps) {
  const members = useAppStore((s) => s.members);
  const dmChannels = useAppStore((s) => s.dmChannels);

  if (message.senderId === SYSTEM_SENDER) {
    return (
      <div data-testid={`message-${message.id}`} data-system="true" className="px-4 py-1 text-center text-xs whitespace-pre-wrap text-gray-400">
        💬 {message.content}
      </div>
    );
  }

  const name = senderDisplayName(message, dmChannels);
  const bot = isBotMessage(message);
  const { text, files } = extractAttachments(message.content);
  const pieces = renderMentions(text, members, message.mentionedIds, message.mentions);
  const src = avatarUrl ? absoluteFileUrl(avatarUrl) : undefined;
  const look =
    message.status === "pending"
      ? "opacity-50"
      : message.status === "failed"
        ? "opacity-80 border-l-2 border-red-500"
        : message.isPinned
          ? "bg-amber-500/10 border-l-2 border-amber-400"
          : "";

  return (
    <div
      data-testid={`message-${message.id}`}
      data-status={message.status}
      data-pinned={message.isPinned ? "true" : "false"}
      className={`group relative flex gap-3 px-4 py-1.5 hover:bg-[#2E3035] ${look}`}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onContextMenu(e, message);
      }}
    >
      {src ? (
        <img src={src} alt="" className="h-10 w-10 shrink-0 rounded-full object-cover" />
      ) : (
        <LetterAvatar name={name || message.senderId || "?"} />
      )}
      <div className="min-w-0 flex-1">
        {message.quotedId && <div className="mb-0.5 text-xs text-gray-400">回复的消息内容...</div>}
        <div className="flex items-baseline gap-2">
          {message.isPinned && <span>📌</span>}
          <span className={`text-sm font-semibold ${bot ? "text-yellow-400" : "text-gray-100"}`} data-testid="sender-name">
            {name}
          </span>
          <span className="text-xs text-gray-500">{formatMessageTime(message.timestamp)}</span>
          {message.status === "pending" && <span className="text-xs text-gray-400">发送中...</span>}
          {message.status === "failed" && <span className="text-xs text-red-400">❌ 发送失败</span>}
        </div>
        {pieces.length > 0 && (
          <div
            data-testid="message-text"
            className={`text-sm break-words whitespace-pre-wrap ${message.status === "failed" ? "text-red-300" : "text-gray-200"}`}
          >
            {pieces.map((p, i) =>
              p.kind === "mention" ? (
                <span key={i} className="rounded bg-indigo-500/30 px-0.5 text-indigo-200" data-user-id={p.userId}>
                  {p.text}
                </span>
              ) : (
                <span key={i}>{p.text}</span>
              ),
            )}
          </div>
        )}
        {files.length > 0 && (
          <div className="mt-1 flex flex-col items-start gap-1">
            {files.map((f, i) =>
              f.isImage ? (
                <img
                  key={i}
                  src={absoluteFileUrl(f.url)}
                  alt={f.name}
                  title="点击查看大图"
                  data-testid="image-thumb"
                  className="max-h-[200px] max-w-[300px] cursor-pointer rounded"
                  onClick={() => onImageClick(absoluteFileUrl(f.url), f.name)}
                />
              ) : (
                <FileCard key={i} file={f} />
              ),
            )}
          </div>
        )}
        {message.askUser && <AskUserSlot message={message} channelId={channelId} />}
      </div>
      <button
        type="button"
        title="回复"
        className="absolute top-1 right-3 hidden rounded bg-[#2B2D31] p-1 text-gray-400 group-hover:block hover:text-gray-100"
        onClick={() => useAppStore.getState().setQuotedMessage(message)}
      >
        <Reply className="h-4 w-4" />
      </button>
    </div>
  );
});

/** The avatar of a message as the list resolves it. */
export function useSenderAvatar(message: ServerMessage, channelId: string): string | undefined {
  const memberAvatars = useAppStore((s) => s.memberAvatars);
  const dmChannels = useAppStore((s) => s.dmChannels);
  const user = useAppStore((s) => s.serverUser);
  const own = { id: user?.id, avatar: typeof user?.avatar === "string" ? user.avatar : undefined };
  return senderAvatar(message, channelId, memberAvatars, dmChannels, own);
}
