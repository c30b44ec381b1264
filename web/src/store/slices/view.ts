import type { AddMembersModal, DeviceInfo, SecretPrompt, ServerMessage, ServerUser, TitleBarColor, UserStatus } from "../types";
import type { Slice } from "./slice";

/** Gateway flags, selection, modes and the session. */
export interface ViewSlice {
  connected: boolean;
  connecting: boolean;
  currentChannelId: string | null;
  viewMode: string;
  lastDMChannelId: string | null;
  lastCommunityChannelId: string | null;
  /** false: the community view; true: the messages view. */
  dmMode: boolean;
  userSettingsOpen: boolean;
  userSettingsDefaultSection: string;
  memberSidebarOpen: boolean;
  addMembersModal: AddMembersModal;
  secretPrompt: SecretPrompt;
  quotedMessage: ServerMessage | null;
  currentUserPermissionLevel: number;
  deviceInfo: DeviceInfo | null;
  userStatus: UserStatus;
  titleBarColor: TitleBarColor | null;
  /** Bearer token of the service session; never stored. */
  serverToken: string | null;
  serverUser: ServerUser | null;

  setConnected(value: boolean): void;
  setConnecting(value: boolean): void;
  setCurrentChannel(id: string | null): void;
  setViewMode(mode: string): void;
  setLastDMChannelId(id: string | null): void;
  setLastCommunityChannelId(id: string | null): void;
  setDmMode(value: boolean): void;
  setUserSettingsOpen(open: boolean, section?: string): void;
  toggleMemberSidebar(): void;
  setAddMembersModal(value: AddMembersModal): void;
  setSecretPrompt(value: SecretPrompt): void;
  setQuotedMessage(message: ServerMessage | null): void;
  clearQuotedMessage(): void;
  setCurrentUserPermissionLevel(level: number): void;
  setDeviceInfo(value: DeviceInfo | null): void;
  setUserStatus(status: UserStatus): void;
  setTitleBarColor(colour: TitleBarColor | null): void;
  setServerAuth(token: string, user: ServerUser): void;
  clearServerAuth(): void;
  logout(): void;
}

export const createViewSlice: Slice<ViewSlice> = (set) => ({
  connected: false,
  connecting: false,
  currentChannelId: null,
  viewMode: "channels",
  lastDMChannelId: null,
  lastCommunityChannelId: null,
  dmMode: false,
  userSettingsOpen: false,
  userSettingsDefaultSection: "profile",
  memberSidebarOpen: true,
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
  currentUserPermissionLevel: 0,
  deviceInfo: null,
  userStatus: "online",
  titleBarColor: null,
  serverToken: null,
  serverUser: null,

  setConnected: (value) => set({ connected: value }),
  setConnecting: (value) => set({ connecting: value }),
  setCurrentChannel: (id) => set({ currentChannelId: id }),
  setViewMode: (mode) => set({ viewMode: mode }),
  setLastDMChannelId: (id) => set({ lastDMChannelId: id }),
  setLastCommunityChannelId: (id) => set({ lastCommunityChannelId: id }),
  setDmMode: (value) => set({ dmMode: value }),
  setUserSettingsOpen: (open, section = "profile") =>
    set({ userSettingsOpen: open, userSettingsDefaultSection: section }),
  toggleMemberSidebar: () => set((s) => ({ memberSidebarOpen: !s.memberSidebarOpen })),
  setAddMembersModal: (value) => set({ addMembersModal: value }),
  setSecretPrompt: (value) => set({ secretPrompt: value }),
  setQuotedMessage: (message) => set({ quotedMessage: message }),
  clearQuotedMessage: () => set({ quotedMessage: null }),
  setCurrentUserPermissionLevel: (level) => set({ currentUserPermissionLevel: level }),
  setDeviceInfo: (value) => set({ deviceInfo: value }),
  setUserStatus: (status) => set({ userStatus: status }),
  setTitleBarColor: (colour) => set({ titleBarColor: colour }),
  setServerAuth: (token, user) => {
    console.log("[setServerAuth] Setting server auth, user:", user?.username ?? user?.name);
    set({ serverToken: token, serverUser: user });
  },
  clearServerAuth: () => set({ serverToken: null, serverUser: null }),
  logout: () =>
    set({
      serverToken: null,
      serverUser: null,
      currentServerId: null,
      currentChannelId: null,
      connected: false,
      servers: [],
      messages: {},
    }),
});
