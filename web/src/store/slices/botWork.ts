import type { Slice } from "./slice";

/** What the agent bridges record while local bots work, plus paging flags and unread counts. */
export interface BotWorkSlice {
  botThinkingChannels: Record<string, true>;
  botThinkingBots: Record<string, string[]>;
  /** Bot id to its gateway session key. */
  botSessionMap: Record<string, string>;
  botRunMap: Record<string, string>;
  channelEventFeedbacks: Record<string, number>;
  syncHasMore: boolean;
  syncLoadingMore: boolean;
  syncHasMoreOld: boolean;
  channelUnreadCounts: Record<string, number>;

  setBotThinking(channelId: string, on: boolean): void;
  setBotThinkingBots(channelId: string, ids: string[]): void;
  removeBotThinking(channelId: string, botId: string): void;
  setBotSession(botId: string, sessionKey: string): void;
  setBotRun(botId: string, runId: string): void;
  removeBotSessions(botIds: string[]): void;
  resetChannelEventFeedback(channelId: string): void;
  addChannelEventFeedback(channelId: string): void;
  clearChannelEventFeedback(channelId: string): void;
  setSyncHasMore(value: boolean): void;
  setSyncLoadingMore(value: boolean): void;
  setSyncHasMoreOld(value: boolean): void;
  setChannelUnreadCounts(map: Record<string, number>): void;
  clearChannelUnread(channelId: string): void;
  incrementChannelUnread(channelId: string): void;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const rest = { ...map };
  delete rest[key];
  return rest;
}

export const createBotWorkSlice: Slice<BotWorkSlice> = (set) => ({
  botThinkingChannels: {},
  botThinkingBots: {},
  botSessionMap: {},
  botRunMap: {},
  channelEventFeedbacks: {},
  syncHasMore: false,
  syncLoadingMore: false,
  syncHasMoreOld: false,
  channelUnreadCounts: {},

  setBotThinking: (channelId, on) =>
    set((s) => ({
      botThinkingChannels: on ? { ...s.botThinkingChannels, [channelId]: true } : without(s.botThinkingChannels, channelId),
    })),
  setBotThinkingBots: (channelId, ids) => set((s) => ({ botThinkingBots: { ...s.botThinkingBots, [channelId]: ids } })),
  removeBotThinking: (channelId, botId) =>
    set((s) => {
      const left = (s.botThinkingBots[channelId] ?? []).filter((id) => id !== botId);
      return {
        botThinkingBots: left.length > 0 ? { ...s.botThinkingBots, [channelId]: left } : without(s.botThinkingBots, channelId),
      };
    }),
  setBotSession: (botId, sessionKey) => set((s) => ({ botSessionMap: { ...s.botSessionMap, [botId]: sessionKey } })),
  setBotRun: (botId, runId) => set((s) => ({ botRunMap: { ...s.botRunMap, [botId]: runId } })),
  removeBotSessions: (botIds) =>
    set((s) => {
      const sessions = { ...s.botSessionMap };
      const runs = { ...s.botRunMap };
      for (const id of botIds) {
        delete sessions[id];
        delete runs[id];
      }
      return { botSessionMap: sessions, botRunMap: runs };
    }),
  resetChannelEventFeedback: (channelId) => set((s) => ({ channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: 0 } })),
  addChannelEventFeedback: (channelId) =>
    set((s) => {
      // Late frames after the work ended must not light the strip up again.
      const working = s.botThinkingChannels[channelId] === true || (s.botThinkingBots[channelId]?.length ?? 0) > 0;
      if (!working) return s;
      return {
        channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: (s.channelEventFeedbacks[channelId] ?? 0) + 1 },
      };
    }),
  clearChannelEventFeedback: (channelId) => set((s) => ({ channelEventFeedbacks: without(s.channelEventFeedbacks, channelId) })),

  setSyncHasMore: (value) => set({ syncHasMore: value }),
  setSyncLoadingMore: (value) => set({ syncLoadingMore: value }),
  setSyncHasMoreOld: (value) => set({ syncHasMoreOld: value }),

  setChannelUnreadCounts: (map) => set({ channelUnreadCounts: map }),
  clearChannelUnread: (channelId) =>
    set((s) => (s.channelUnreadCounts[channelId] ? { channelUnreadCounts: without(s.channelUnreadCounts, channelId) } : s)),
  incrementChannelUnread: (channelId) =>
    set((s) => ({
      channelUnreadCounts: { ...s.channelUnreadCounts, [channelId]: (s.channelUnreadCounts[channelId] ?? 0) + 1 },
    })),
});
