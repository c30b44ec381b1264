// Loaded only when a page test sets window.__ULMARO_TEST_HOOKS__ before the page runs: gives the test the
// page's global functions and a way to open a context menu at a point.
import { createRoot } from "react-dom/client";
import { GatewayLink } from "../gateway_link";
import { confirmDialog, ContextMenu, ContextMenuItem, ContextMenuSeparator, showToast } from "../kit";
import { getDeviceName, getMachineHash, getOS } from "../native";
import { ServerSync, singletonSendWsMessage } from "../realtime";
import { useAppStore } from "../store";

declare global {
  interface Window {
    __ULMARO_TEST_HOOKS__?: boolean;
    __ulmaroTest?: Record<string, unknown>;
  }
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
