import type {
  AddMembersModal,
  AppNotification,
  ChannelBotRule,
  Community,
  Conversation,
  DeviceInfo,
  MemberInfo,
  PendingFile,
  SecretPrompt,
  ServerMessage,
  ServerUser,
  TitleBarColor,
  UserStatus,
} from "./types";

/** Every data field of the store; the actions are declared beside their slices. */
export interface AppState {
  connected: boolean;
  connecting: boolean;
  servers: Community[];
  currentServerId: string | null;
  currentChannelId: string | null;
  messages: Record<string, ServerMessage[]>;
  members: MemberInfo[];
  membersVersion: number;
  memberSidebarOpen: boolean;
  botOnlineStatuses: Record<string, "online" | "offline">;
  drafts: Record<string, string>;
  pendingFiles: Record<string, PendingFile[]>;
  addMembersModal: AddMembersModal;
  secretPrompt: SecretPrompt;
  quotedMessage: ServerMessage | null;
  viewMode: string;
  lastDMChannelId: string | null;
  lastCommunityChannelId: string | null;
  dmMode: boolean;
  userSettingsOpen: boolean;
  userSettingsDefaultSection: string;
  serverToken: string | null;
  serverUser: ServerUser | null;
  userStatus: UserStatus;
  collapsedCategories: string[];
  channelBotRules: Record<string, ChannelBotRule>;
  totalExp: number;
  titleBarColor: TitleBarColor | null;
  serverCommunities: unknown[];
  serverChannels: Record<string, unknown[]>;
  serverMessages: Record<string, ServerMessage[]>;
  friends: unknown[];
  dmChannels: Conversation[];
  groupChannels: Conversation[];
  memberAvatars: Record<string, Record<string, string>>;
  notifications: AppNotification[];
  botThinkingChannels: Record<string, true>;
  botThinkingBots: Record<string, string[]>;
  botSessionMap: Record<string, string>;
  botRunMap: Record<string, string>;
  channelEventFeedbacks: Record<string, number>;
  syncHasMore: boolean;
  syncLoadingMore: boolean;
  syncHasMoreOld: boolean;
  currentUserPermissionLevel: number;
  channelUnreadCounts: Record<string, number>;
  deviceInfo: DeviceInfo | null;
}

const DEMO_HUMAN = { id: "demo-1", name: "林晓" };
const DEMO_BOT = { id: "demo-bot", name: "小乌" };

/** The community shown until the service's list arrives. */
export function seedServers(): Community[] {
  return [
    {
      id: "server-1",
      name: "乌玛罗社区",
      channels: [
        { id: "cat-1", name: "项目开发", type: "category" },
        { id: "ch-1", name: "总览", type: "group", unreadCount: 3 },
        { id: "ch-2", name: "桌面端开发", type: "group" },
        { id: "ch-3", name: "后端开发", type: "group" },
        { id: "cat-2", name: "运营", type: "category" },
        { id: "ch-4", name: "日常聊天", type: "group" },
        { id: "dm-1", name: DEMO_HUMAN.name, type: "dm" },
        { id: "dm-2", name: "周明", type: "dm", unreadCount: 1 },
      ],
    },
  ];
}

export function seedMessages(now: number = Date.now()): Record<string, ServerMessage[]> {
  const demo = (
    id: string,
    ago: number,
    sender: { id: string; name: string },
    bot: boolean,
    content: string,
  ): ServerMessage => ({
    id,
    senderId: sender.id,
    senderName: sender.name,
    senderType: bot ? "bot" : "user",
    isBot: bot,
    content,
    timestamp: now - ago,
    status: "confirmed",
    mentionedIds: [],
    mentions: [],
  });
  return {
    "ch-2": [
      demo("msg-1", 3_600_000, DEMO_HUMAN, false, "标题栏的拖动区域今天能调好吗？"),
      demo("msg-2", 3_500_000, DEMO_BOT, true, "可以，我先把按钮的位置对齐，再处理最大化。"),
      demo("msg-3", 3_400_000, DEMO_HUMAN, false, "好的，顺便看看深色主题下的颜色。"),
    ],
  };
}

export function initialState(): AppState {
  return {
    connected: false,
    connecting: false,
    servers: seedServers(),
    currentServerId: "server-1",
    currentChannelId: null,
    messages: seedMessages(),
    members: [],
    membersVersion: 0,
    memberSidebarOpen: true,
    botOnlineStatuses: {},
    drafts: {},
    pendingFiles: {},
    addMembersModal: { open: false, channelId: "", channelName: "" },
    secretPrompt: {
      open: false,
      channelId: "",
      botId: "",
      botName: "",
      questionRecordId: "",
      questionId: "",
      secretName: "",
    },
    quotedMessage: null,
    viewMode: "channels",
    lastDMChannelId: null,
    lastCommunityChannelId: null,
    dmMode: false,
    userSettingsOpen: false,
    userSettingsDefaultSection: "profile",
    serverToken: null,
    serverUser: null,
    userStatus: "online",
    collapsedCategories: [],
    channelBotRules: {},
    totalExp: 0,
    titleBarColor: null,
    serverCommunities: [],
    serverChannels: {},
    serverMessages: {},
    friends: [],
    dmChannels: [],
    groupChannels: [],
    memberAvatars: {},
    notifications: [],
    botThinkingChannels: {},
    botThinkingBots: {},
    botSessionMap: {},
    botRunMap: {},
    channelEventFeedbacks: {},
    syncHasMore: false,
    syncLoadingMore: false,
    syncHasMoreOld: false,
    currentUserPermissionLevel: 0,
    channelUnreadCounts: {},
    deviceInfo: null,
  };
}
