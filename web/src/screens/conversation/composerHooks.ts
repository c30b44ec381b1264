// The composer's effects that do not draw: the mention choices of the open channel, releasing the
// previews of pending files, and closing the mention popup on a press outside it.
import { useEffect, useState, type RefObject } from "react";
import { useAppStore } from "../../store";
import { loadMentionCandidates } from "./conversationActions";
import type { MentionCandidate } from "./MentionPopup";

/** The members offered for mentions: community channels only, reloaded when the members change. */
export function useMentionCandidates(channelId: string | null, dmMode: boolean, membersVersion: number): MentionCandidate[] {
  const [candidates, setCandidates] = useState<MentionCandidate[]>([]);
  const selfId = useAppStore((s) => s.serverUser?.id ?? null);
  useEffect(() => {
    setCandidates([]);
    if (!channelId || dmMode) return;
    let live = true;
    loadMentionCandidates(channelId, selfId)
      .then((list) => {
        if (live) setCandidates(list);
      })
      .catch((e: unknown) => console.error("[MessageInput] Failed to load members:", e));
    return () => {
      live = false;
    };
  }, [channelId, dmMode, membersVersion, selfId]);
  return candidates;
}

/** The composer going away releases the previews of the open conversation's pending files. */
export function useReleasePreviews(): void {
  useEffect(
    () => () => {
      const s = useAppStore.getState();
      for (const f of (s.currentChannelId ? s.pendingFiles[s.currentChannelId] : undefined) ?? []) {
        if (f.previewUrl) URL.revokeObjectURL(f.previewUrl);
      }
    },
    [],
  );
}

/** Closes an open popup on a press outside it, listening from the next tick so the opening press is not it. */
export function usePressOutside(open: boolean, ref: RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    const timer = setTimeout(() => document.addEventListener("mousedown", onPress), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open, ref, close]);
}
