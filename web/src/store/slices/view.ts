import type { AddMembersModal, DeviceInfo, SecretPrompt, ServerMessage, ServerUser, TitleBarColor, UserStatus } from "../types";
import type { GetStore, SetStore } from "./slice";

/** Gateway flags, selection, modes and the session. */
export interface ViewActions {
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

export function viewActions(set: SetStore, _get: GetStore): ViewActions {
  return {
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
  };
}
