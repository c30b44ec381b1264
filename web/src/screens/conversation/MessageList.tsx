// The messages of the open conversation, oldest at the top, with the message menu and the image preview.
// Only the rows near the viewport are in the document (measured, variable heights); messageScroll.ts keeps
// the scrolling: older pages load at the top with the view anchored on what the user was reading, and
// anything else that grows the list scrolls to the bottom.
import { ChevronUp, Loader2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { ContextMenu, ContextMenuItem } from "../../kit";
import { type ServerMessage, useAppStore } from "../../store";
import { ImagePreview } from "./ImagePreview";
import { MessageItem, useSenderAvatar } from "./MessageItem";
import { copyText } from "./messageText";
import { deleteMessage, toggleMessagePin } from "./conversationActions";
import { useMessageScroll } from "./messageScroll";
import { useMessageSync } from "./messageSyncActions";

const EMPTY: ServerMessage[] = [];

interface MenuState {
  x: number;
  y: number;
  message: ServerMessage;
}

function Row({
  message,
  channelId,
  onContextMenu,
  onImageClick,
}: {
  message: ServerMessage;
  channelId: string;
  onContextMenu: (e: MouseEvent, m: ServerMessage) => void;
  onImageClick: (url: string, name: string) => void;
}) {
  const avatar = useSenderAvatar(message, channelId);
  return <MessageItem message={message} avatarUrl={avatar} channelId={channelId} onContextMenu={onContextMenu} onImageClick={onImageClick} />;
}

/** A message's menu: copying the selection or the message, quoting it, marking it, deleting it. */
function MessageMenu({ menu, channelId, onClose }: { menu: MenuState; channelId: string; onClose: () => void }) {
  const copySelection = () => {
    const text = window.getSelection()?.toString() ?? "";
    if (text.trim()) void copyText(text).catch(() => {});
    onClose();
  };
  const then = (step: () => Promise<void>) => () => {
    onClose();
    void step();
  };
  return (
    <ContextMenu x={menu.x} y={menu.y} onClose={onClose}>
      <div>
        <ContextMenuItem onClick={copySelection}>复制选中内容</ContextMenuItem>
        <ContextMenuItem
          onClick={() => {
            void copyText(menu.message.content).catch(() => {});
            onClose();
          }}
        >
          复制消息
        </ContextMenuItem>
        <ContextMenuItem
          onClick={() => {
            useAppStore.getState().setQuotedMessage(menu.message);
            onClose();
          }}
        >
          回复消息
        </ContextMenuItem>
      </div>
      <div>
        <ContextMenuItem onClick={then(() => toggleMessagePin(channelId, menu.message))}>
          {menu.message.isPinned ? "取消标记" : "标记消息"}
        </ContextMenuItem>
        <ContextMenuItem danger onClick={then(() => deleteMessage(channelId, menu.message))}>
          删除消息
        </ContextMenuItem>
      </div>
    </ContextMenu>
  );
}

/** Sorted by time, oldest first; a copy, so the store's own array is never reordered. */
export function displayOrder(list: ServerMessage[]): ServerMessage[] {
  return [...list].sort((a, b) => a.timestamp - b.timestamp);
}

export function MessageList() {
  const channelId = useAppStore((s) => s.currentChannelId);
  const stored = useAppStore((s) => (s.currentChannelId ? s.serverMessages[s.currentChannelId] : undefined) ?? EMPTY);
  const { loadOlderMessages, hasMoreOld, loadingMore } = useMessageSync();
  const messages = useMemo(() => displayOrder(stored), [stored]);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const lastMenuMessage = useRef<ServerMessage | null>(null);
  const [preview, setPreview] = useState<{ url: string; name: string } | null>(null);
  const { scrollRef, virtualizer, requestOlder, onScroll, userScrolls } = useMessageScroll(messages, channelId, loadOlderMessages);

  // A newly opened conversation starts with no quote.
  useEffect(() => {
    if (channelId) useAppStore.getState().setQuotedMessage(null);
  }, [channelId]);

  const openMenu = useCallback((e: MouseEvent, message: ServerMessage) => {
    lastMenuMessage.current = message;
    setMenu({ x: e.clientX, y: e.clientY, message });
  }, []);
  const openImage = useCallback((url: string, name: string) => setPreview({ url, name }), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  if (!channelId) {
    return <div className="flex h-full items-center justify-center text-gray-400">选择一个频道开始聊天</div>;
  }

  const items = virtualizer.getVirtualItems();
  return (
    <div className="relative h-full" data-testid="message-pane">
      {hasMoreOld && (
        <div className="pointer-events-none absolute top-2 left-1/2 z-10 flex -translate-x-1/2 flex-col items-center">
          <button
            type="button"
            title="加载更多消息"
            disabled={loadingMore}
            className="pointer-events-auto flex h-8 w-8 items-center justify-center rounded-full bg-[#2B2D31] text-gray-300 shadow hover:bg-[#35373C] disabled:opacity-70"
            onClick={requestOlder}
          >
            {loadingMore ? <Loader2 className="h-4 w-4 animate-spin" /> : <ChevronUp className="h-4 w-4" />}
          </button>
          {loadingMore && <span className="mt-1 text-xs text-gray-400">加载中...</span>}
        </div>
      )}
      <div
        ref={scrollRef}
        data-testid="message-scroll"
        className="h-full overflow-y-auto"
        onScroll={onScroll}
        onWheel={userScrolls}
        onTouchStart={userScrolls}
        onKeyDown={userScrolls}
        onPointerDown={userScrolls}
        onDragOver={(e) => {
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
        }}
        onDrop={(e) => e.preventDefault()}
      >
        {messages.length === 0 ? (
          <div className="flex h-full items-center justify-center text-gray-400">还没有消息，开始聊天吧！</div>
        ) : (
          <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {items.map((v) => {
              const m = messages[v.index];
              return (
                <div
                  key={v.key}
                  data-index={v.index}
                  ref={virtualizer.measureElement}
                  className="absolute top-0 left-0 w-full"
                  style={{ transform: `translateY(${v.start}px)` }}
                >
                  <Row message={m} channelId={channelId} onContextMenu={openMenu} onImageClick={openImage} />
                </div>
              );
            })}
          </div>
        )}
      </div>
      {menu && <MessageMenu menu={menu} channelId={channelId} onClose={closeMenu} />}
      <ImagePreview isOpen={preview !== null} imageUrl={preview?.url ?? ""} imageName={preview?.name} onClose={() => setPreview(null)} />
    </div>
  );
}
