import type { StateCreator } from "zustand";
import type { AppStore } from "../appStore";

/**
 * One part of the store: the fields it owns, their defaults and the actions that change them. Actions
 * read and write through the whole store, since some (sign-out, a new message) touch other parts too.
 */
export type Slice<T> = StateCreator<AppStore, [["zustand/persist", unknown]], [], T>;

// An action that changes nothing returns the state itself, so subscribers are not woken.
