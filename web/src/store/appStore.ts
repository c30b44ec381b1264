import { create } from "zustand";
import { persist } from "zustand/middleware";
import { mergeStored, partialize, safeStorage, STORE_KEY, type PersistedState } from "./persist";
import { createBotWorkSlice, type BotWorkSlice } from "./slices/botWork";
import { createCommunitySlice, type CommunitySlice } from "./slices/communities";
import { createMessageSlice, type MessageSlice } from "./slices/messages";
import { createPeopleSlice, type PeopleSlice } from "./slices/people";
import { createViewSlice, type ViewSlice } from "./slices/view";

export type AppStore = ViewSlice & CommunitySlice & MessageSlice & PeopleSlice & BotWorkSlice;

/**
 * The page's one store. Modules outside the component tree use `useAppStore.getState()` and
 * `useAppStore.setState()`. Restored synchronously from local storage when this module loads, so
 * whoever imports it first already reads the restored state.
 */
export const useAppStore = create<AppStore>()(
  persist<AppStore, [], [], PersistedState>(
    (...a) => ({
      ...createViewSlice(...a),
      ...createCommunitySlice(...a),
      ...createMessageSlice(...a),
      ...createPeopleSlice(...a),
      ...createBotWorkSlice(...a),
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
