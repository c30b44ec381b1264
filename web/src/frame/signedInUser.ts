// What follows the signed-in user: the REST client's session, the real-time channel, the notifications and
// which of the user's bots live on this machine.
import { useEffect } from "react";
import { apiClient } from "../api";
import { refreshLocalBotIds, ServerSync } from "../realtime";
import { type AppNotification, useAppStore } from "../store";

const NOTIFICATION_POLL_MS = 30_000;

/** Loads the signed-in user's notifications now and every 30 s; the returned function stops it. */
function pollNotifications(userId: string): () => void {
  const load = () =>
    apiClient
      .getNotifications(userId)
      .then((list: unknown) => {
        if (!Array.isArray(list)) return;
        // The service lists newest first and each addition goes to the front: oldest in first keeps that order.
        for (const n of [...list].reverse() as AppNotification[]) useAppStore.getState().addNotification(n);
      })
      .catch((e: unknown) => console.error("[App] getNotifications failed:", e));
  void load();
  const timer = setInterval(load, NOTIFICATION_POLL_MS);
  return () => clearInterval(timer);
}

/** Keeps the service, the real-time channel and the bot bridges speaking for `userId` (null: nobody). */
export function useSignedInUser(userId: string | null): void {
  // The REST client carries the stored session, and a refused session signs the user out; the
  // real-time channel and the notifications follow the signed-in user.
  useEffect(() => {
    const token = useAppStore.getState().serverToken;
    if (token) apiClient.setToken(token);
    apiClient.onUnauthorized(() => {
      console.warn("[App] 401 Unauthorized — clearing auth");
      useAppStore.getState().clearServerAuth();
    });
    // Signed out, nothing may go on asking the service as the previous person.
    if (!userId) {
      apiClient.clearToken();
      return;
    }
    ServerSync.connect();
    return pollNotifications(userId);
  }, [userId]);

  // The moment the session goes (a sign-out, a refusal), the REST client stops speaking for it, before any
  // render: answers still on their way to it are dropped rather than written into the next person's store.
  useEffect(
    () =>
      useAppStore.subscribe((now, before) => {
        if (before.serverToken && !now.serverToken) apiClient.clearToken();
      }),
    [],
  );

  // Which of the user's bots live on this machine decides which messages the agent bridges answer.
  useEffect(() => {
    if (userId) void refreshLocalBotIds(userId);
  }, [userId]);
}
