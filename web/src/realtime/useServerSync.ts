// The channel for components: whether it is open, and sending as the signed-in user.
import { useCallback, useEffect, useState } from "react";
import { getMachineHash } from "../native";
import { useAppStore } from "../store";
import { connectSignedInUser, getStateListener, isChannelOpen, registerAs, setStateListener, singletonSendWsMessage } from "./serverSync";

export interface SyncMessageInput {
  messageId?: string;
  channelId: string;
  botId?: string;
  senderType?: string;
  senderName?: string;
  content: string;
}

/** "msg_" + milliseconds + "_" + nine base-36 characters. */
export function syncMessageId(now = Date.now()): string {
  let suffix = "";
  while (suffix.length < 9) suffix += Math.random().toString(36).slice(2);
  return `msg_${now}_${suffix.slice(0, 9)}`;
}

/** Sends a "sync_message" as the signed-in user; answers the id it went out with. */
export function syncMessage({ messageId, channelId, botId, senderType = "user", senderName, content }: SyncMessageInput): string {
  const id = messageId || syncMessageId();
  singletonSendWsMessage({
    type: "sync_message",
    message_id: id,
    channel_id: channelId,
    bot_id: botId,
    sender_id: useAppStore.getState().serverUser?.id ?? "",
    sender_type: senderType,
    sender_name: senderName ?? (senderType === "bot" ? "Bot" : "墨舟"),
    content,
    timestamp: Date.now(),
  });
  return id;
}

export function useServerSync() {
  const [isConnected, setIsConnected] = useState(isChannelOpen);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);

  useEffect(() => {
    const listener = (open: boolean) => setIsConnected(open);
    setStateListener(listener);
    return () => {
      if (getStateListener() === listener) setStateListener(null);
    };
  }, []);

  useEffect(() => {
    if (userId) void connectSignedInUser();
  }, [userId]);

  const connect = useCallback(() => {
    void connectSignedInUser();
  }, []);

  const register = useCallback(() => {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    void getMachineHash().then((hash) => registerAs(user.id, hash));
  }, []);

  return { isConnected, connect, register, syncMessage };
}
