import { useEffect, useState } from "react";
import { useAppStore } from "../store";
import { createBotPresence } from "./botPresence";

/** Presence of this machine's bots for as long as the frame lives. */
export function useBotPresence() {
  const [presence] = useState(createBotPresence);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);

  useEffect(() => presence.attach(), [presence]);

  // Signing in reports the bots once even when the gateway is not connected; signing out reports them
  // offline. The clean-up runs before the frame's effect that drops the session from the REST client.
  useEffect(() => {
    if (!userId) return;
    presence.onSignIn();
    return () => presence.onSignOut(userId);
  }, [presence, userId]);

  return { syncToServer: presence.syncToServer, reportOffline: presence.reportOffline };
}
