import { useState } from "react";

/** One of these per counted agent event, chosen at random. */
export const FEEDBACK_EMOJI = [
  "💭",
  "⚡",
  "⚙️",
  "🔄",
  "✨",
  "💡",
  "🎯",
  "🔮",
  "🧠",
  "💎",
  "📡",
  "🔬",
  "🎪",
  "🌀",
  "💫",
  "🌟",
  "🤔",
  "🧐",
  "😎",
  "🤖",
  "👀",
  "🙌",
  "💪",
  "🫡",
  "🥳",
  "😏",
  "🤩",
  "🫠",
  "😤",
  "🥺",
  "🫣",
  "🤗",
  "😌",
  "🫢",
  "🤪",
  "😇",
  "✍️",
  "🏃",
  "🚀",
  "🔍",
  "📝",
  "⏳",
  "✅",
  "🔥",
  "🎨",
  "⚒️",
  "🧪",
  "🎭",
  "🎲",
  "🏗️",
  "📊",
  "🗂️",
  "🔧",
  "🪄",
  "📬",
  "🎬",
  "🐝",
  "🦋",
  "🐬",
  "🦊",
  "🐙",
  "🦉",
  "🐉",
  "🦄",
  "🌻",
  "🍀",
  "🌈",
  "🌊",
  "⭐",
  "🌙",
  "☄️",
  "🌪️",
  "💻",
  "📱",
  "🖥️",
  "⌨️",
  "🖱️",
  "💾",
  "📀",
  "🔌",
  "🛰️",
  "🤖",
  "🕹️",
  "🧮",
  "📟",
  "🖨️",
  "🛜",
  "💿",
  "❇️",
  "✴️",
  "💮",
  "🉐",
  "㊙️",
  "🈴",
  "🔰",
  "⭕",
  "❓",
  "💯",
  "♾️",
  "🔱",
] as const;
export const FEEDBACK_SHOWN = 10;

const pick = () => FEEDBACK_EMOJI[Math.floor(Math.random() * FEEDBACK_EMOJI.length)];

/** The list grows by one random emoji per new event and starts afresh once the count is cleared. */
function grown(list: string[], count: number): string[] {
  if (count <= 0) return list.length === 0 ? list : [];
  if (count <= list.length) return list;
  const next = [...list];
  while (next.length < count) next.push(pick());
  return next;
}

export function EventFeedbackStrip({ count }: { count: number }) {
  const [list, setList] = useState<string[]>([]);
  const current = grown(list, count);
  // Adjusting state while rendering keeps the chosen emoji stable across renders.
  if (current !== list) setList(current);
  if (count <= 0) return null;
  const end = Math.min(count, current.length);
  const start = Math.max(0, end - FEEDBACK_SHOWN);
  const shown = current.slice(start, end);
  return (
    <div className="flex items-center gap-0.5 text-sm" data-testid="event-feedback">
      {shown.map((emoji, i) => (
        <span key={start + i} className="ulmaro-pop inline-block" style={{ animationDelay: `${0.05 * i}s` }}>
          {emoji}
        </span>
      ))}
      {count > FEEDBACK_SHOWN && <span className="ml-1 text-xs text-gray-400">x{count}</span>}
    </div>
  );
}
