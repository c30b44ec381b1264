import { Loader2 } from "lucide-react";
import { useState } from "react";
import { GatewayLink } from "../../gateway_link";
import { showToast } from "../../kit";
import { useAppStore } from "../../store";

/** Aborts the runs of the channel's working bots; a bot without a recorded session is left alone. */
export async function stopChannelWork(channelId: string): Promise<void> {
  const s = useAppStore.getState();
  const working = s.botThinkingBots[channelId] ?? [];
  if (working.length === 0) return;
  const targets = working.filter((id) => s.botSessionMap[id]);
  const results = await Promise.allSettled(
    targets.map((id) => {
      const runId = s.botRunMap[id];
      return GatewayLink.request("chat.abort", runId ? { sessionKey: s.botSessionMap[id], runId } : { sessionKey: s.botSessionMap[id] });
    }),
  );
  const stopped = targets.filter((_, i) => results[i].status === "fulfilled");
  for (const r of results) if (r.status === "rejected") console.error("[StopWork] chat.abort failed:", r.reason);
  const now = useAppStore.getState();
  const rest = (now.botThinkingBots[channelId] ?? []).filter((id) => !stopped.includes(id));
  now.setBotThinkingBots(channelId, rest);
  now.setBotThinking(channelId, rest.length > 0);
  now.removeBotSessions(stopped);
  now.clearChannelEventFeedback(channelId);
  if (stopped.length < targets.length) showToast("部分机器人未能中止，正在继续工作", "error");
}

export function StopWorkButton({ channelId }: { channelId: string }) {
  const [stopping, setStopping] = useState(false);
  const stop = async () => {
    setStopping(true);
    try {
      await stopChannelWork(channelId);
    } finally {
      setStopping(false);
    }
  };
  return (
    <button
      type="button"
      disabled={stopping}
      onClick={() => void stop()}
      className="ml-auto flex shrink-0 items-center gap-1 rounded px-2 py-0.5 text-xs text-gray-300 hover:bg-white/10 disabled:opacity-60"
    >
      {stopping ? <Loader2 className="h-3 w-3 animate-spin" /> : <span aria-hidden="true">⏹</span>}
      停止工作
    </button>
  );
}
