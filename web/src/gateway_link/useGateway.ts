// The older hook over the shared link, used by the message composer: connect, disconnect, a plain
// channel message and the gateway's channel list, with the store's connection flags kept in step.
import { useEffect, useMemo } from "react";
import { listen } from "../native";
import { useAppStore } from "../store";
import { GatewayLink } from "./gatewayLink";

export interface GatewayHook {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  sendMessage(channelId: string, content: string): Promise<unknown>;
  fetchChannels(): Promise<unknown>;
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
      async sendMessage(channelId: string, content: string) {
        try {
          return await GatewayLink.request("chat.send", { channelId, content });
        } catch (e) {
          console.error("Failed to send message:", e);
          throw e;
        }
      },
      async fetchChannels() {
        try {
          const channels = await GatewayLink.request("channels.list", {});
          console.log("Channels:", channels);
          return channels;
        } catch (e) {
          console.error("Failed to get channels:", e);
          return [];
        }
      },
    }),
    [],
  );
}
