import { getLocalBotIds } from "../localBotIds";
import type { IncomingServerMessage, MessageStatus, ServerMessage } from "../types";
import { seedMessages } from "../seed";
import type { Slice } from "./slice";

export interface MessageSlice {
  /** The older map, kept in step with `serverMessages` by the actions below; stored, trimmed. */
  messages: Record<string, ServerMessage[]>;
  serverMessages: Record<string, ServerMessage[]>;

  addMessage(channelId: string, message: ServerMessage): void;
  forceAddMessage(channelId: string, message: ServerMessage): void;
  setMessages(channelId: string, list: ServerMessage[]): void;
  addServerMessage(channelId: string, message: IncomingServerMessage): void;
  batchAddServerMessages(channelId: string, list: IncomingServerMessage[]): void;
  updateServerMessageStatus(channelId: string, id: string, status: MessageStatus, error?: string): void;
  updateServerMessageId(channelId: string, temporaryId: string, serverId: string): void;
  removeServerMessage(channelId: string, id: string): void;
  updateServerMessage(channelId: string, id: string, fields: Partial<ServerMessage>): void;
}

/** Two copies of one message (the service's echo of what we sent) arrive within this window. */
const CONTENT_DUPLICATE_WINDOW_MS = 30_000;

function normalise(message: IncomingServerMessage): ServerMessage {
  const senderType = getLocalBotIds().includes(message.senderId) ? "bot" : (message.senderType ?? "user");
  return { ...message, senderType, status: message.status ?? "confirmed" };
}

/** The message a copy arriving under another id stands for: same sender, same text, moments apart. */
export function contentTwin(
  list: readonly ServerMessage[],
  copy: Pick<ServerMessage, "content" | "senderId" | "timestamp">,
): ServerMessage | undefined {
  return list.find(
    (m) => m.content === copy.content && m.senderId === copy.senderId && Math.abs(m.timestamp - copy.timestamp) < CONTENT_DUPLICATE_WINDOW_MS,
  );
}

const replaceById = (list: ServerMessage[], id: string, change: (m: ServerMessage) => ServerMessage) =>
  list.map((m) => (m.id === id ? change(m) : m));

export const createMessageSlice: Slice<MessageSlice> = (set) => ({
  messages: seedMessages(),
  serverMessages: {},

  addMessage: (channelId, message) =>
    set((s) => {
      const list = s.messages[channelId] ?? [];
      if (list.some((m) => m.id === message.id)) return s;
      return { messages: { ...s.messages, [channelId]: [...list, message] } };
    }),
  forceAddMessage: (channelId, message) => set((s) => ({ messages: { ...s.messages, [channelId]: [...(s.messages[channelId] ?? []), message] } })),
  setMessages: (channelId, list) => set((s) => ({ messages: { ...s.messages, [channelId]: list } })),

  addServerMessage: (channelId, incoming) =>
    set((s) => {
      const message = normalise(incoming);
      const list = s.serverMessages[channelId] ?? [];
      const older = s.messages[channelId] ?? [];

      if (list.some((m) => m.id === message.id)) {
        console.log("[addServerMessage] === DUPLICATE BY ID ===, updating existing message", message.id);
        return {
          serverMessages: { ...s.serverMessages, [channelId]: replaceById(list, message.id, () => message) },
          messages: { ...s.messages, [channelId]: replaceById(older, message.id, () => message) },
        };
      }

      const twin = contentTwin(list, message);
      if (twin) {
        console.log("[addServerMessage] === DUPLICATE BY CONTENT ===, skipping", message.id, "kept", twin.id);
        const confirm = (m: ServerMessage): ServerMessage => ({ ...m, status: "confirmed" });
        return {
          serverMessages: { ...s.serverMessages, [channelId]: replaceById(list, twin.id, confirm) },
          messages: { ...s.messages, [channelId]: replaceById(older, twin.id, confirm) },
        };
      }

      console.log("[addServerMessage] === ADDING NEW MESSAGE ===", {
        channelId,
        id: message.id,
        senderId: message.senderId,
        senderName: message.senderName,
        senderType: message.senderType,
        status: message.status,
        content: message.content.slice(0, 50),
      });
      return {
        serverMessages: { ...s.serverMessages, [channelId]: [...list, message] },
        messages: { ...s.messages, [channelId]: [...older, message] },
      };
    }),

  batchAddServerMessages: (channelId, incoming) =>
    set((s) => {
      if (incoming.length === 0) return s;
      const list = s.serverMessages[channelId] ?? [];
      const known = new Set(list.map((m) => m.id));
      const fresh: ServerMessage[] = [];
      for (const m of incoming) {
        if (known.has(m.id)) continue;
        known.add(m.id);
        fresh.push(normalise(m));
      }
      if (fresh.length === 0) return s;
      return { serverMessages: { ...s.serverMessages, [channelId]: [...list, ...fresh] } };
    }),

  updateServerMessageStatus: (channelId, id, status, error) =>
    set((s) => {
      const list = s.serverMessages[channelId];
      if (!list) return s;
      console.log(`[updateServerMessageStatus] ID:${id} status:${status}`);
      const change = (m: ServerMessage): ServerMessage => ({ ...m, status, error });
      return {
        serverMessages: { ...s.serverMessages, [channelId]: replaceById(list, id, change) },
        messages: { ...s.messages, [channelId]: replaceById(s.messages[channelId] ?? [], id, change) },
      };
    }),

  updateServerMessageId: (channelId, temporaryId, serverId) =>
    set((s) => {
      const list = s.serverMessages[channelId];
      if (!list) return s;
      console.log(`[updateServerMessageId] Replacing temp ID:${temporaryId} with server ID:${serverId}`);
      const change = (m: ServerMessage): ServerMessage => ({ ...m, id: serverId });
      return {
        serverMessages: { ...s.serverMessages, [channelId]: replaceById(list, temporaryId, change) },
        messages: { ...s.messages, [channelId]: replaceById(s.messages[channelId] ?? [], temporaryId, change) },
      };
    }),

  removeServerMessage: (channelId, id) =>
    set((s) => {
      const list = s.serverMessages[channelId];
      if (!list) return s;
      return { serverMessages: { ...s.serverMessages, [channelId]: list.filter((m) => m.id !== id) } };
    }),

  updateServerMessage: (channelId, id, fields) =>
    set((s) => {
      const list = s.serverMessages[channelId];
      if (!list) return s;
      return {
        serverMessages: { ...s.serverMessages, [channelId]: replaceById(list, id, (m) => ({ ...m, ...fields })) },
      };
    }),
});
