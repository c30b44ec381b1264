// Screens the first screen (the sign-in form or the wizard) does not draw live in script chunks of their
// own, so that the first screen's script is small. Each chunk loads on first use, and all of them once the
// first screen is up, so that a later screen opens without waiting for its script.
import { useEffect, useState } from "react";

export interface LaterPart<M> {
  /** Starts loading (once) and settles with the module. */
  load(): Promise<M>;
  /**
   * The module once loaded, else null (and the component renders again when it arrives). `wanted` false
   * does not start the load: the component draws the part only once something else has loaded it.
   */
  use(wanted?: boolean): M | null;
}

export function laterPart<M>(importer: () => Promise<M>): LaterPart<M> {
  let loaded: M | null = null;
  let loading: Promise<M> | null = null;
  let announce: (m: M) => void = () => {};
  // Settles once the module is there, whoever asked for it.
  const arrived = new Promise<M>((resolve) => (announce = resolve));
  const load = () => {
    loading ??= importer().then(
      (m) => {
        loaded = m;
        announce(m);
        return m;
      },
      (e: unknown) => {
        // A failed load (a damaged stored page) may be retried by the next use.
        loading = null;
        throw e;
      },
    );
    return loading;
  };
  return {
    load,
    use(wanted = true) {
      const [ready, setReady] = useState(loaded !== null);
      useEffect(() => {
        if (ready) return;
        let live = true;
        const done = () => {
          if (live) setReady(true);
        };
        if (wanted) load().then(done, (e: unknown) => console.error("[App] Loading a screen failed:", e));
        else void arrived.then(done);
        return () => {
          live = false;
        };
      }, [ready, wanted]);
      return loaded;
    },
  };
}

/** The signed-in frame: the community and messages views, the conversation pane and their dialogs. */
export const framePart = laterPart(() => import("./signedIn"));
/** The settings dialog with its pages (the bot pages carry the pinyin tables). */
export const settingsPart = laterPart(() => import("./SettingsModal"));

let preloading = false;

/** Loads every later part in the background, after the first screen has been painted. */
export function preloadLaterParts(): void {
  if (preloading) return;
  preloading = true;
  requestAnimationFrame(() =>
    setTimeout(() => {
      for (const part of [framePart, settingsPart]) part.load().catch((e: unknown) => console.error("[App] Preloading a screen failed:", e));
    }),
  );
}
