// Loaded only when a page test sets window.__ULMARO_TEST_HOOKS__ before the page runs: gives the test the
// page's global functions and a way to open a context menu at a point.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { GatewayLink } from "../gateway_link";
import { confirmDialog, ContextMenu, ContextMenuItem, ContextMenuSeparator, showToast } from "../kit";
import { getDeviceName, getMachineHash, getOS } from "../native";
import { ServerSync, singletonSendWsMessage } from "../realtime";
import { MemberRow } from "../screens/community";
import { ConversationRow, conversationEntries } from "../screens/messages";
import { displayOrder, MessageItem } from "../screens/conversation";
import { useAppStore } from "../store";

declare global {
  interface Window {
    __ULMARO_TEST_HOOKS__?: boolean;
    __ulmaroTest?: Record<string, unknown>;
  }
}

const noop = () => {};
let plainRoot: Root | null = null;

/**
 * For the list benchmark: the open channel's messages, the members, or the conversations, drawn all at once
 * with the same row components and no windowing, synchronously into `container`.
 */
function renderAllRows(kind: "messages" | "members" | "conversations", container: HTMLElement): void {
  plainRoot?.unmount();
  plainRoot = createRoot(container);
  const s = useAppStore.getState();
  const channelId = s.currentChannelId ?? "";
  const rows =
    kind === "messages"
      ? displayOrder(s.serverMessages[channelId] ?? []).map((m) => (
          <MessageItem key={m.id} message={m} channelId={channelId} onContextMenu={noop} onImageClick={noop} />
        ))
      : kind === "members"
        ? s.members.map((m) => <MemberRow key={m.id} member={m} onMenu={noop} />)
        : conversationEntries(s.groupChannels, s.dmChannels).map((e) => (
            <ConversationRow
              key={e.id}
              entry={e}
              active={e.id === channelId}
              ownId={s.serverUser?.id}
              botOnline={s.botOnlineStatuses[e.friendId ?? ""] === "online"}
              onOpen={noop}
              onMenu={noop}
            />
          ));
  flushSync(() => plainRoot?.render(<>{rows}</>));
}

export function install(): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  window.__ulmaroTest = {
    showToast,
    confirmDialog,
    getMachineHash,
    getDeviceName,
    getOS,
    store: useAppStore,
    gateway: GatewayLink,
    ServerSync,
    singletonSendWsMessage,
    renderAllRows,
    clearAllRows() {
      plainRoot?.unmount();
      plainRoot = null;
    },
    openContextMenu(x: number, y: number) {
      const close = () => root.render(null);
      root.render(
        <ContextMenu x={x} y={y} onClose={close}>
          <ContextMenuItem onClick={close}>复制</ContextMenuItem>
          <div>
            <ContextMenuItem onClick={close}>回复</ContextMenuItem>
            <ContextMenuItem onClick={close}>引用</ContextMenuItem>
          </div>
          <ContextMenuSeparator />
          <ContextMenuItem danger onClick={close}>
            删除
          </ContextMenuItem>
        </ContextMenu>,
      );
    },
  };
}
