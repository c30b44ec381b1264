// Pieces both cards of the page draw with: the bot avatar and choice, a titled field, the button and field
// styles, and timers that end with the page.
import { Bot } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import type { WireBot } from "../../api";
import { Select } from "../../kit";
import { resolveMediaUrl } from "../../native";

export const DOT: Record<string, string> = { green: "bg-green-500", yellow: "bg-yellow-400", grey: "bg-gray-500" };
export const TONE_TEXT: Record<string, string> = { green: "text-green-400", yellow: "text-yellow-300", grey: "text-gray-400" };
export const input = "w-full rounded bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder:text-gray-400";
export const label = "mb-1 block text-xs text-gray-400";

export function BotAvatar({ bot, fallback }: { bot?: WireBot; fallback: ReactNode }) {
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-[#5865F2] text-sm text-white">
      {bot?.avatar_url ? <img src={resolveMediaUrl(bot.avatar_url)} alt="" className="h-full w-full object-cover" /> : fallback}
    </span>
  );
}

export function BotChoice({ bots, value, onChange }: { bots: WireBot[]; value: string; onChange: (id: string) => void }) {
  const chosen = bots.find((b) => b.bot_id === value);
  return (
    <label className="block">
      <span className={label}>绑定乌玛罗机器人（作为大脑）</span>
      <span className="flex items-center gap-2">
        <BotAvatar bot={chosen} fallback={<Bot className="h-4 w-4" />} />
        <Select aria-label="绑定乌玛罗机器人" className={input} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">选择机器人…</option>
          {bots.map((b) => (
            <option key={b.bot_id} value={b.bot_id}>
              {b.name || b.bot_id}
            </option>
          ))}
        </Select>
      </span>
    </label>
  );
}

export function Field({ title, children }: { title: string; children: ReactNode }) {
  return (
    <label className="block">
      <span className={label}>{title}</span>
      {children}
    </label>
  );
}

export const primary = "rounded bg-[#5865F2] px-4 py-2 text-sm text-white hover:bg-[#4752C4] disabled:opacity-50";
export const secondary = "rounded bg-[#404249] px-4 py-2 text-sm text-white hover:bg-[#4E5058]";

/** `later(fn, ms)`: a timer cleared when the component goes away. */
export function useLater(): (fn: () => void, ms: number) => void {
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  return (fn, ms) => {
    timers.current.push(setTimeout(fn, ms));
  };
}
