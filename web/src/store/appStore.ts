import { create } from "zustand";
import { persist } from "zustand/middleware";
import { mergeStored, partialize, safeStorage, STORE_KEY, type PersistedState } from "./persist";
import { initialState, type AppState } from "./state";
import { botWorkActions, type BotWorkActions } from "./slices/botWork";
import { communityActions, type CommunityActions } from "./slices/communities";
import { messageActions, type MessageActions } from "./slices/messages";
import { peopleActions, type PeopleActions } from "./slices/people";
import { viewActions, type ViewActions } from "./slices/view";

export type AppStore = AppState & ViewActions & CommunityActions & MessageActions & PeopleActions & BotWorkActions;

/**
 * The page's one store. Modules outside the component tree use `useAppStore.getState()` and
 * `useAppStore.setState()`. Restored synchronously from local storage when this module loads.
 */
export const useAppStore = create<AppStore>()(
  persist<AppStore, [], [], PersistedState>(
    (set, get) => ({
      ...initialState(),
      ...viewActions(set, get),
      ...communityActions(set, get),
      ...messageActions(set, get),
      ...peopleActions(set, get),
      ...botWorkActions(set, get),
    }),
    {
      name: STORE_KEY,
      version: 0,
      storage: safeStorage,
      partialize,
      merge: mergeStored,
    },
  ),
);
