// The emoji picker: five groups, ten to a row; it stays open while emoji are picked.
import { useState } from "react";
import { EMOJI_GROUPS } from "./emoji";

export function EmojiPicker({ onPick }: { onPick: (emoji: string) => void }) {
  const [group, setGroup] = useState(0);
  return (
    <div className="absolute right-0 bottom-10 z-50 w-80 rounded-lg bg-[#2B2D31] p-2 shadow-xl" data-testid="emoji-picker">
      <div className="mb-2 flex gap-1">
        {EMOJI_GROUPS.map((g, i) => (
          <button
            key={g.name}
            type="button"
            className={`rounded px-2 py-0.5 text-xs ${i === group ? "bg-indigo-500 text-white" : "text-gray-300 hover:bg-[#35373C]"}`}
            onClick={() => setGroup(i)}
          >
            {g.name}
          </button>
        ))}
      </div>
      <div className="grid max-h-48 grid-cols-10 gap-0.5 overflow-y-auto">
        {EMOJI_GROUPS[group].emojis.map((em) => (
          <button key={em} type="button" title={em} className="rounded p-0.5 text-lg hover:bg-[#35373C]" onClick={() => onPick(em)}>
            {em}
          </button>
        ))}
      </div>
    </div>
  );
}
