// The signed-in user's own presence: a heartbeat with the chosen status every 30 s.
import { useCallback, useEffect, useRef } from "react";
import { apiClient } from "../api";
import { useAppStore } from "../store";

export const HEARTBEAT_INTERVAL_MS = 30_000;

export async function sendHeartbeat(): Promise<void> {
  const { serverToken, serverUser, userStatus } = useAppStore.getState();
  if (!serverToken || !serverUser) return;
  try {
    await apiClient.heartbeat(serverUser.id, userStatus);
    console.log("[useHeartbeat] Heartbeat sent for user:", serverUser.id, "status:", userStatus);
  } catch (e) {
    console.error("[useHeartbeat] Heartbeat failed:", e);
  }
}

/** Runs while a session exists; a new token, user or status restarts it, so a change is reported at once. */
export function useHeartbeat() {
  const token = useAppStore((s) => s.serverToken);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const status = useAppStore((s) => s.userStatus);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const stopHeartbeat = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const startHeartbeat = useCallback(() => {
    stopHeartbeat();
    void sendHeartbeat();
    timer.current = setInterval(() => void sendHeartbeat(), HEARTBEAT_INTERVAL_MS);
  }, [stopHeartbeat]);

  useEffect(() => {
    if (!token || !userId) return;
    startHeartbeat();
    return stopHeartbeat;
  }, [token, userId, status, startHeartbeat, stopHeartbeat]);

  return { sendHeartbeat, startHeartbeat, stopHeartbeat };
}
