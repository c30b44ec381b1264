import { Loader2 } from "lucide-react";
import { useState } from "react";
import { stopChannelWork } from "./agentWorkActions";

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
