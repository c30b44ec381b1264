// The message list's scrolling: only the rows near the viewport are in the document, an older page loads
// when the view reaches the top and keeps the row the user was reading where it was, and any other growth
// of the list scrolls to the bottom.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { type ServerMessage, useAppStore } from "../../store";

const TOP_TRIGGER_PX = 40;
const TRIGGER_GAP_MS = 300;
const ESTIMATED_ROW_PX = 64;
const OVERSCAN_ROWS = 8;

export function useMessageScroll(messages: ServerMessage[], channelId: string | null, loadOlderMessages: (channelId: string) => Promise<unknown>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const savedHeight = useRef(0);
  const olderPage = useRef(false);
  const lastTrigger = useRef(0);
  const seenCount = useRef(0);
  // The message that was at the top when an older page was asked for, and its distance from the view's top.
  const anchor = useRef<{ id: string; offset: number } | null>(null);

  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: OVERSCAN_ROWS,
    getItemKey: (i) => messages[i]?.id ?? i,
  });

  const scrollToBottom = useCallback(() => {
    const el = scrollRef.current;
    if (!el || messages.length === 0) return;
    virtualizer.scrollToIndex(messages.length - 1, { align: "end" });
    el.scrollTop = el.scrollHeight;
  }, [virtualizer, messages.length]);

  // A newly opened conversation starts with fresh anchors and its newest message in view.
  useEffect(() => {
    if (!channelId) return;
    savedHeight.current = 0;
    seenCount.current = 0;
    anchor.current = null;
    const frame = requestAnimationFrame(() => {
      const el = scrollRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [channelId]);

  // Before paint: an older page keeps the row that was at the top where it was; any other growth goes
  // to the bottom.
  useLayoutEffect(() => {
    const count = messages.length;
    if (count <= seenCount.current) {
      seenCount.current = count;
      return;
    }
    seenCount.current = count;
    const el = scrollRef.current;
    if (!el) return;
    if (olderPage.current) {
      olderPage.current = false;
      if (savedHeight.current && !anchor.current) el.scrollTop = el.scrollHeight - savedHeight.current;
      savedHeight.current = 0;
      return;
    }
    anchor.current = null;
    scrollToBottom();
  }, [messages.length, scrollToBottom]);

  // Rows are measured after they first show, which changes the heights above the anchor for a few renders
  // after an older page: each render puts the anchored message back where it was, until the user scrolls.
  useLayoutEffect(() => {
    const a = anchor.current;
    const el = scrollRef.current;
    if (!a || !el) return;
    const index = messages.findIndex((m) => m.id === a.id);
    const item = index >= 0 ? virtualizer.measurementsCache[index] : undefined;
    if (!item) return;
    const target = item.start - a.offset;
    if (Math.abs(el.scrollTop - target) > 0.5) el.scrollTop = target;
  });

  const requestOlder = useCallback(() => {
    const el = scrollRef.current;
    if (!el || !channelId) return;
    olderPage.current = true;
    savedHeight.current = el.scrollHeight;
    const top = el.scrollTop;
    const first = virtualizer.getVirtualItems().find((v) => v.end > top);
    anchor.current = first ? { id: String(first.key), offset: first.start - top } : null;
    void loadOlderMessages(channelId);
  }, [channelId, loadOlderMessages, virtualizer]);

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el || !channelId || useAppStore.getState().syncLoadingMore) return;
    if (!useAppStore.getState().syncHasMoreOld) {
      if (el.scrollTop <= TOP_TRIGGER_PX) console.log("[MessageList] No older messages");
      return;
    }
    const now = Date.now();
    if (el.scrollTop <= TOP_TRIGGER_PX && now - lastTrigger.current >= TRIGGER_GAP_MS) {
      lastTrigger.current = now;
      requestOlder();
    }
  };

  // The user's own scrolling ends the hold on the anchored message.
  const userScrolls = () => {
    anchor.current = null;
  };

  return { scrollRef, virtualizer, requestOlder, onScroll, userScrolls };
}
