import type { StoreApi } from "zustand";
import type { AppStore } from "../appStore";

export type SetStore = StoreApi<AppStore>["setState"];
export type GetStore = () => AppStore;
