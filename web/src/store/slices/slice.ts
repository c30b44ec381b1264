import type { StoreApi } from "zustand";
import type { AppStore } from "../appStore";

export type SetStore = StoreApi<AppStore>["setState"];
export type GetStore = () => AppStore;
// An action that changes nothing returns the state itself, so subscribers are not woken.
