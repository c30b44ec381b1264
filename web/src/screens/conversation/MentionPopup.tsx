// The list of members offered while an "@" query is typed.
import type { RefObject } from "react";
import { initialOf } from "../../shared";

export interface MentionCandidate {
  id: string;
  name: string;
  memberType: "user" | "bot";
}

export function mentionMatches(members: MentionCandidate[], searchText: string): MentionCandidate[] {
  const needle = searchText.toLowerCase();
  return members.filter((m) => m.name.toLowerCase().includes(needle));
}

export interface MentionPopupProps {
  searchText: string;
  members: MentionCandidate[];
  selectedIndex: number;
  onSelect: (m: MentionCandidate) => void;
  popupRef: RefObject<HTMLDivElement | null>;
}

export function MentionPopup({ searchText, members, selectedIndex, onSelect, popupRef }: MentionPopupProps) {
  const list = mentionMatches(members, searchText);
  const counts = new Map<string, number>();
  for (const m of list) counts.set(m.name.toLowerCase(), (counts.get(m.name.toLowerCase()) ?? 0) + 1);
  return (
    <div
      ref={popupRef}
      role="listbox"
      data-testid="mention-popup"
      className="absolute bottom-full left-2 z-50 mb-1 max-h-60 w-64 overflow-y-auto rounded-lg bg-[#2B2D31] py-1 shadow-xl"
    >
      {list.length === 0 ? (
        <div className="px-3 py-2 text-sm text-gray-400">无匹配成员</div>
      ) : (
        list.map((m, i) => {
          const twin = (counts.get(m.name.toLowerCase()) ?? 0) >= 2;
          const suffix = twin ? (m.memberType === "bot" ? ` [机器人·${m.id.slice(0, 6)}]` : ` [${m.id.slice(0, 6)}]`) : "";
          return (
            <div
              key={`${m.id}:${i}`}
              role="option"
              aria-selected={i === selectedIndex}
              className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 text-sm ${i === selectedIndex ? "bg-indigo-500/40" : "hover:bg-[#35373C]"}`}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => onSelect(m)}
            >
              <span className="flex h-6 w-6 items-center justify-center rounded-full bg-[#5865F2] text-xs text-white">{initialOf(m.name, "?")}</span>
              <span className="min-w-0 flex-1 truncate text-gray-100">
                {m.name}
                {suffix}
              </span>
              <span>{m.memberType === "bot" ? "🤖" : "👤"}</span>
            </div>
          );
        })
      )}
    </div>
  );
}
