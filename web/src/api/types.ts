// Records the client hands to the pages, in the store's own shapes.

import type { Conversation, MessageMention } from "../store/types";

export type ApiMention = MessageMention;

/** `lastMessageAt` is always milliseconds here. */
export type ApiConversation = Omit<Conversation, "lastMessageAt"> & { lastMessageAt?: number };

/** A message of the history, with the keys the service sends it under. */
export interface ApiSyncedMessage {
  id: string;
  senderId: string;
  senderName?: string;
  senderAvatar?: string;
  senderType?: string;
  content: string;
  timestamp: number;
  quotedId?: string | null;
  mentionedIds?: string[] | string;
  userXp?: number | null;
  mentions: ApiMention[];
}

export interface ApiPolledMessage {
  id: string;
  senderId: string;
  senderName: string;
  content: string;
  timestamp: number;
  senderType?: string;
}
