// Records shared by the store and the screens. Wire forms (snake_case) belong to the REST client and the
// real-time channel; these are the shapes the pages keep.
import type { CommunityWithRole, MessageMention, WireFriend, WireNotification } from "../shared";

export type { ChannelNode, Community, MessageMention } from "../shared";
/** A community as the service lists it, with the signed-in user's role and permission level in it. */
export type ServiceCommunity = CommunityWithRole;
/** A friend as the service lists it: the person in `user`, with the friendship's id. */
export type FriendEntry = WireFriend;
/** A friend request or another notice; `data` holds the request's details. */
export type AppNotification = WireNotification;

export type SenderType = "user" | "bot";
export type MessageStatus = "pending" | "confirmed" | "failed";

/** Filled by the agent bridges when an agent asks the user something; the answers stay on this machine. */
export interface AskUserPayload {
  questionRecordId: string;
  questions: {
    questionId: string;
    header: string;
    question: string;
    options: { label: string; description?: string; recommended?: boolean }[];
    isOther: boolean;
  }[];
  /** Question id to the one chosen label. */
  answered?: Record<string, string[]>;
}

export interface ServerMessage {
  id: string;
  senderId: string;
  senderName: string;
  senderAvatar?: string;
  senderType: SenderType;
  content: string;
  timestamp: number;
  status: MessageStatus;
  error?: string;
  quotedId?: string;
  mentionedIds: string[];
  mentions: MessageMention[];
  userXp?: number;
  isPinned?: boolean;
  askUser?: AskUserPayload;
  /** Only messages of the older map may carry it. */
  isBot?: boolean;
}

/** What callers hand to addServerMessage: sender type and status may be left out. */
export type IncomingServerMessage = Omit<ServerMessage, "senderType" | "status"> & {
  senderType?: SenderType;
  status?: MessageStatus;
};

export interface Conversation {
  id: string;
  friendId?: string;
  friendName?: string;
  avatar?: string;
  lastMessage?: string;
  lastMessageAt?: string | number;
  unreadCount?: number;
  creator_id?: string;
  member_count?: number;
}

export interface MemberInfo {
  id: string;
  name: string;
  memberType: SenderType;
  status?: string;
  avatar?: string;
  permissionLevel?: number;
  identityGroupId?: string | number | null;
  identityGroupName?: string | null;
  identityGroupColor?: string | null;
  identityGroupSortOrder?: number | null;
}

export type PendingFileStatus = "pending" | "uploading" | "failed";

export interface PendingFile {
  id: string;
  file: File;
  previewUrl?: string;
  isImage: boolean;
  displayName: string;
  status: PendingFileStatus;
  error?: string;
}

export interface AddMembersModal {
  open: boolean;
  channelId: string;
  channelName: string;
}

export interface SecretPrompt {
  open: boolean;
  channelId: string;
  botId: string;
  botName: string;
  botAvatar?: string;
  questionRecordId: string;
  questionId: string;
  secretName: string;
  reason?: string;
  allowedHosts?: string[];
  /** A secret of that name is stored already. */
  existing?: boolean;
}

export interface ServerUser {
  id: string;
  username?: string;
  name?: string;
  [key: string]: unknown;
}

export interface TitleBarColor {
  start: string;
  end: string;
}

export interface DeviceInfo {
  machineHash: string;
  os: string;
  deviceName: string;
}

export interface ChannelBotRule {
  allowBotAtMembers?: boolean;
}

export type UserStatus = "online" | "busy" | "idle" | "invisible";

/** A channel member as the service lists it; only the avatar map reads it here. */
export interface MemberAvatarSource {
  user_id: string;
  avatar?: string | null;
}
