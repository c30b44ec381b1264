import type { AppStore } from "../appStore";
import { setLocalBotIds } from "../localBotIds";
import type { AppState } from "../state";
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
  /** Whose lists, drafts and counts the store holds; stored, so a restart still knows. */
  accountId: string | null;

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
  /** Signs out and forgets everything of the person who was signed in. */
  logout(): void;
}

// The gateway link, the window's layout and this machine's identity outlive a sign-out; every other field
// belongs to the person signed in, so new fields are cleared unless they are named here.
const MACHINE_FIELDS: ReadonlySet<string> = new Set<keyof AppState>(["connected", "connecting", "memberSidebarOpen", "deviceInfo", "titleBarColor"]);

/** Every per-person field at its start value, with no demo community or demo conversation. */
function nobodysState(initial: AppStore): Partial<AppState> {
  const fresh: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(initial)) {
    if (typeof value !== "function" && !MACHINE_FIELDS.has(key)) fresh[key] = value;
  }
  return { ...fresh, servers: [], currentServerId: null, messages: {} };
}

export const createViewSlice: Slice<ViewSlice> = (set, get, api) => {
  const forgetPerson = () => {
    const { pendingFiles, clearPendingFiles } = get();
    for (const channelId of Object.keys(pendingFiles)) clearPendingFiles(channelId);
    setLocalBotIds([]);
    set(nobodysState(api.getInitialState()));
  };

  return {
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
    accountId: null,

    setConnected: (value) => set({ connected: value }),
    setConnecting: (value) => set({ connecting: value }),
    setCurrentChannel: (id) => set({ currentChannelId: id }),
    setViewMode: (mode) => set({ viewMode: mode }),
    setLastDMChannelId: (id) => set({ lastDMChannelId: id }),
    setLastCommunityChannelId: (id) => set({ lastCommunityChannelId: id }),
    setDmMode: (value) => set({ dmMode: value }),
    setUserSettingsOpen: (open, section = "profile") => set({ userSettingsOpen: open, userSettingsDefaultSection: section }),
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
      // A refused session or a restart keeps the lists behind the sign-in form; someone else signing in
      // must not see them.
      if (get().accountId !== user.id) forgetPerson();
      set({ serverToken: token, serverUser: user, accountId: user.id });
    },
    clearServerAuth: () => set({ serverToken: null, serverUser: null }),
    logout: () => {
      forgetPerson();
      set({ connected: false });
    },
  };
};
