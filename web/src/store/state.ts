import type { AppStore } from "./appStore";

/**
 * The store's data fields without its actions: the shape that the persistence writes a part of and lays
 * back over the defaults.
 */
export type AppState = {
  [K in keyof AppStore as AppStore[K] extends (...args: never[]) => unknown ? never : K]: AppStore[K];
};
