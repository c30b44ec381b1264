// The older hook over the shared link, used by the message composer: connect and disconnect, with the
// store's connection flags kept in step. The gateway has no channel messages or channel list of its own
// (its "chat.send" takes an agent's session and "channels.list" is no method of it), so the hook offers
// neither.
import { useEffect, useMemo } from "react";
import { listen } from "../native";
import { useAppStore } from "../store";
import { GatewayLink } from "./gatewayLink";

export interface GatewayHook {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
}

export function useGateway(): GatewayHook {
  useEffect(() => {
    let unmounted = false;
    const unlisteners: (() => void)[] = [];
    void Promise.all([
      listen("gateway:connected", () => {
        console.log("Gateway connected!");
        useAppStore.getState().setConnected(true);
        useAppStore.getState().setConnecting(false);
      }),
      listen("gateway:disconnected", () => {
        console.log("Gateway disconnected");
        useAppStore.getState().setConnected(false);
      }),
    ]).then((fns) => {
      // Unmounted before the listeners were in place: remove them at once.
      if (unmounted) fns.forEach((f) => f());
      else unlisteners.push(...fns);
    });
    return () => {
      unmounted = true;
      unlisteners.forEach((f) => f());
    };
  }, []);

  return useMemo(
    () => ({
      async connect() {
        try {
          useAppStore.getState().setConnecting(true);
          await GatewayLink.connect();
        } catch (e) {
          console.error("Failed to connect:", e);
          useAppStore.getState().setConnecting(false);
        }
      },
      async disconnect() {
        try {
          await GatewayLink.disconnect();
          useAppStore.getState().setConnected(false);
        } catch (e) {
          console.error("Failed to disconnect:", e);
        }
      },
    }),
    [],
  );
}
