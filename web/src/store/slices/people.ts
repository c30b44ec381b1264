import type {
  AppNotification,
  ChannelBotRule,
  ChannelNode,
  Conversation,
  FriendEntry,
  MemberAvatarSource,
  MemberInfo,
  PendingFile,
  PendingFileStatus,
  ServiceCommunity,
} from "../types";
import type { Slice } from "./slice";

/** Members, presence, composer state, categories, experience, service lists and notifications. */
export interface PeopleSlice {
  members: MemberInfo[];
  /** Bumped to make the member list reload. */
  membersVersion: number;
  /** Channel id to (user id to avatar). */
  memberAvatars: Record<string, Record<string, string>>;
  botOnlineStatuses: Record<string, "online" | "offline">;
  drafts: Record<string, string>;
  pendingFiles: Record<string, PendingFile[]>;
  collapsedCategories: string[];
  channelBotRules: Record<string, ChannelBotRule>;
  totalExp: number;
  serverCommunities: ServiceCommunity[];
  /** Community id to its channels as the service lists them. */
  serverChannels: Record<string, ChannelNode[]>;
  friends: FriendEntry[];
  dmChannels: Conversation[];
  groupChannels: Conversation[];
  /** Newest first. */
  notifications: AppNotification[];

  setMembers(list: MemberInfo[]): void;
  refreshMembers(): void;
  setMemberAvatars(channelId: string, members: MemberAvatarSource[]): void;
  setBotOnlineStatus(botId: string, status: "online" | "offline"): void;
  setBotOnlineStatuses(map: Record<string, "online" | "offline">): void;
  setDraft(channelId: string, text: string): void;
  addPendingFile(channelId: string, file: PendingFile): void;
  removePendingFile(channelId: string, fileId: string): void;
  updatePendingFileStatus(channelId: string, fileId: string, status: PendingFileStatus, extra?: Partial<PendingFile>): void;
  clearPendingFiles(channelId: string): void;
  toggleCategoryCollapse(id: string): void;
  setChannelBotRule(channelId: string, fields: ChannelBotRule): void;
  addExp(n: number): void;
  setTotalExp(n: number): void;
  resetExp(): void;
  setServerCommunities(list: ServiceCommunity[]): void;
  setServerChannels(communityId: string, list: ChannelNode[]): void;
  setFriends(list: FriendEntry[]): void;
  setDMChannels(list: Conversation[]): void;
  setGroupChannels(list: Conversation[]): void;
  addNotification(n: AppNotification): void;
  removeNotification(id: AppNotification["id"]): void;
  markAllNotificationsAsRead(): void;
  clearNotifications(): void;
}

export const MAX_PENDING_FILES = 6;

function releasePreview(file: PendingFile): void {
  if (!file.previewUrl) return;
  try {
    URL.revokeObjectURL(file.previewUrl);
  } catch {
    // A preview that cannot be released only costs memory until the page unloads.
  }
}

export const createPeopleSlice: Slice<PeopleSlice> = (set, get) => ({
  members: [],
  membersVersion: 0,
  memberAvatars: {},
  botOnlineStatuses: {},
  drafts: {},
  pendingFiles: {},
  collapsedCategories: [],
  channelBotRules: {},
  totalExp: 0,
  serverCommunities: [],
  serverChannels: {},
  friends: [],
  dmChannels: [],
  groupChannels: [],
  notifications: [],

  setMembers: (list) => set({ members: list }),
  refreshMembers: () => {
    console.log("[DEBUG] refreshMembers called, membersVersion will increase");
    set((s) => ({ membersVersion: s.membersVersion + 1 }));
  },
  setMemberAvatars: (channelId, members) => {
    const avatars: Record<string, string> = {};
    for (const m of members) if (m.avatar) avatars[m.user_id] = m.avatar;
    set((s) => ({ memberAvatars: { ...s.memberAvatars, [channelId]: avatars } }));
  },
  setBotOnlineStatus: (botId, status) => set((s) => ({ botOnlineStatuses: { ...s.botOnlineStatuses, [botId]: status } })),
  setBotOnlineStatuses: (map) => set((s) => ({ botOnlineStatuses: { ...s.botOnlineStatuses, ...map } })),

  setDraft: (channelId, text) => set((s) => ({ drafts: { ...s.drafts, [channelId]: text } })),
  addPendingFile: (channelId, file) =>
    set((s) => {
      const list = s.pendingFiles[channelId] ?? [];
      if (list.length >= MAX_PENDING_FILES) return s;
      return { pendingFiles: { ...s.pendingFiles, [channelId]: [...list, file] } };
    }),
  removePendingFile: (channelId, fileId) => {
    const list = get().pendingFiles[channelId] ?? [];
    const gone = list.find((f) => f.id === fileId);
    if (gone) releasePreview(gone);
    set((s) => ({
      pendingFiles: { ...s.pendingFiles, [channelId]: (s.pendingFiles[channelId] ?? []).filter((f) => f.id !== fileId) },
    }));
  },
  updatePendingFileStatus: (channelId, fileId, status, extra) =>
    set((s) => ({
      pendingFiles: {
        ...s.pendingFiles,
        [channelId]: (s.pendingFiles[channelId] ?? []).map((f) => (f.id === fileId ? { ...f, status, ...extra } : f)),
      },
    })),
  clearPendingFiles: (channelId) => {
    for (const f of get().pendingFiles[channelId] ?? []) releasePreview(f);
    set((s) => {
      const rest = { ...s.pendingFiles };
      delete rest[channelId];
      return { pendingFiles: rest };
    });
  },

  toggleCategoryCollapse: (id) =>
    set((s) => ({
      collapsedCategories: s.collapsedCategories.includes(id) ? s.collapsedCategories.filter((c) => c !== id) : [...s.collapsedCategories, id],
    })),
  setChannelBotRule: (channelId, fields) =>
    set((s) => ({ channelBotRules: { ...s.channelBotRules, [channelId]: { ...s.channelBotRules[channelId], ...fields } } })),

  addExp: (n) => set((s) => ({ totalExp: s.totalExp + n })),
  setTotalExp: (n) => set({ totalExp: n }),
  resetExp: () => set({ totalExp: 0 }),

  setServerCommunities: (list) => set({ serverCommunities: list }),
  setServerChannels: (communityId, list) => set((s) => ({ serverChannels: { ...s.serverChannels, [communityId]: list } })),
  setFriends: (list) => set({ friends: list }),
  setDMChannels: (list) => set({ dmChannels: list }),
  setGroupChannels: (list) => set({ groupChannels: list }),

  addNotification: (n) => set((s) => (s.notifications.some((x) => x.id === n.id) ? s : { notifications: [n, ...s.notifications] })),
  removeNotification: (id) => set((s) => ({ notifications: s.notifications.filter((x) => x.id !== id) })),
  markAllNotificationsAsRead: () => set((s) => ({ notifications: s.notifications.map((x) => ({ ...x, isRead: true })) })),
  clearNotifications: () => set({ notifications: [] }),
});
