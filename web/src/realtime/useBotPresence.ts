import { useEffect, useState } from "react";
import { useAppStore } from "../store";
import { createBotPresence } from "./botPresence";

/** Presence of this machine's bots for as long as the frame lives. */
export function useBotPresence() {
  const [presence] = useState(createBotPresence);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);

  useEffect(() => presence.attach(), [presence]);

  // Signing in reports the bots once even when the gateway is not connected; signing out reports them
  // offline with the session they were reported under (the REST client has dropped it by then).
  useEffect(() => {
    if (!userId) return;
    const session = useAppStore.getState().serverToken;
    presence.onSignIn();
    return () => presence.onSignOut(userId, session);
  }, [presence, userId]);

  return { syncToServer: presence.syncToServer, reportOffline: presence.reportOffline };
}
