export { useAppStore, type AppStore } from "./appStore";
export type { AppState } from "./state";
export { seedServers, seedMessages } from "./seed";
export { STORE_KEY, partialize } from "./persist";
export { getLocalBotIds, setLocalBotIds } from "./localBotIds";
export { levelFromExp, LEVEL_TITLES, type LevelInfo } from "./level";
export { allowsBotAtMembers, isCategory } from "./slices/communities";
export { MAX_PENDING_FILES } from "./slices/people";
export type * from "./types";
