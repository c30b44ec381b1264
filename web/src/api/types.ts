// Records the client hands to the pages, in the store's own shapes.

export interface ApiMention {
  userId: string;
  name: string;
  offset: number;
  length: number;
}

export interface ApiConversation {
  id: string;
  friendId?: string;
  friendName?: string;
  avatar?: string;
  lastMessage?: string;
  lastMessageAt?: number;
  unreadCount?: number;
  creator_id?: string;
  member_count?: number;
}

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
