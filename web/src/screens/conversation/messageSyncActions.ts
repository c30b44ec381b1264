// History paging of the open conversation: the newest page when it opens, older pages on demand. The
// paging flags are single store fields for whatever conversation is open.
import { useCallback, useEffect } from "react";
import { apiClient, type ApiSyncedMessage } from "../../api";
import { type IncomingServerMessage, type SenderType, useAppStore } from "../../store";

export const PAGE_SIZE = 30;

function toStored(m: ApiSyncedMessage): IncomingServerMessage {
  const ids = m.mentionedIds;
  return {
    id: String(m.id),
    senderId: String(m.senderId),
    senderName: m.senderName ?? "",
    senderAvatar: m.senderAvatar || undefined,
    senderType: m.senderType === "bot" ? "bot" : ("user" as SenderType),
    content: typeof m.content === "string" ? m.content : String(m.content ?? ""),
    timestamp: Number(m.timestamp) || 0,
    quotedId: m.quotedId ?? undefined,
    mentionedIds: Array.isArray(ids) ? ids.map(String) : [],
    mentions: m.mentions ?? [],
    userXp: m.userXp ?? undefined,
  };
}

export async function loadLatestMessages(channelId: string): Promise<void> {
  try {
    const page = await apiClient.syncMessages({ channel_id: channelId, limit: PAGE_SIZE });
    const store = useAppStore.getState();
    if (page.messages.length > 0) store.batchAddServerMessages(channelId, page.messages.map(toStored));
    store.setSyncHasMoreOld(page.messages.length >= PAGE_SIZE);
  } catch (e) {
    console.error("[useMessageSync] loadLatestMessages failed:", e);
  }
}

export async function loadOlderMessages(channelId: string): Promise<void> {
  const store = useAppStore.getState();
  if (store.syncLoadingMore) return;
  store.setSyncLoadingMore(true);
  try {
    const stored = store.serverMessages[channelId] ?? [];
    if (stored.length === 0) {
      store.setSyncHasMoreOld(false);
      return;
    }
    let oldest = stored[0].timestamp;
    for (const m of stored) if (m.timestamp < oldest) oldest = m.timestamp;
    const page = await apiClient.syncMessages({
      channel_id: channelId,
      before: new Date(oldest).toISOString(),
      limit: PAGE_SIZE,
    });
    if (page.messages.length === 0) {
      useAppStore.getState().setSyncHasMoreOld(false);
      return;
    }
    const known = new Set((useAppStore.getState().serverMessages[channelId] ?? []).map((m) => m.id));
    const fresh = page.messages.map(toStored).filter((m) => !known.has(m.id));
    if (fresh.length > 0) useAppStore.getState().batchAddServerMessages(channelId, fresh);
    useAppStore.getState().setSyncHasMoreOld(fresh.length >= PAGE_SIZE);
  } catch (e) {
    console.error("[useMessageSync] loadOlderMessages failed:", e);
  } finally {
    useAppStore.getState().setSyncLoadingMore(false);
  }
}

export function useMessageSync() {
  const channelId = useAppStore((s) => s.currentChannelId);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const hasMoreOld = useAppStore((s) => s.syncHasMoreOld);
  const loadingMore = useAppStore((s) => s.syncLoadingMore);

  useEffect(() => {
    if (channelId && userId) void loadLatestMessages(channelId);
  }, [channelId, userId]);

  return {
    loadLatestMessages: useCallback((id: string) => loadLatestMessages(id), []),
    loadOlderMessages: useCallback((id: string) => loadOlderMessages(id), []),
    hasMoreOld,
    loadingMore,
  };
}
