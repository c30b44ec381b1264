import { useRef, useState } from "react";
import { LAYER } from "./layers";

export interface CategoryEntry {
  category: string;
  tips?: string;
}

export interface CategoryTabsProps {
  categories: CategoryEntry[];
  activeCategory: string;
  onSelect: (category: string) => void;
  title?: string;
}

export const TIP_MAX_WIDTH = 280;
export const TIP_MIN_WIDTH = 160;
export const TIP_GAP = 10;
export const TIP_MARGIN = 8;

interface Tip {
  text: string;
  right: number;
  centreY: number;
}

/** Where the tip's right edge goes: left of the button, but the tip never leaves the window on the left. */
export function tipRightEdge(buttonLeft: number): number {
  return Math.max(buttonLeft - TIP_GAP, TIP_MAX_WIDTH + TIP_MARGIN);
}

export function CategoryTabs({ categories, activeCategory, onSelect, title = "类型" }: CategoryTabsProps) {
  const [tip, setTip] = useState<Tip | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const showTip = (entry: CategoryEntry, el: HTMLElement) => {
    if (!entry.tips) return;
    const r = el.getBoundingClientRect();
    setTip({ text: entry.tips, right: tipRightEdge(r.left), centreY: r.top + r.height / 2 });
  };

  return (
    <div className="flex w-[110px] shrink-0 flex-col">
      <div className="mb-2 px-2 text-xs font-medium text-gray-500">{title}</div>
      <div ref={listRef} className="h-[400px] overflow-y-auto" onScroll={() => setTip(null)}>
        {categories.map((entry) => (
          <button
            key={entry.category}
            type="button"
            aria-pressed={entry.category === activeCategory}
            className={`block w-full truncate rounded-md px-2 py-1.5 text-left text-sm ${
              entry.category === activeCategory ? "bg-indigo-50 font-medium text-indigo-700" : "text-gray-600 hover:bg-gray-100"
            }`}
            onClick={() => onSelect(entry.category)}
            onMouseEnter={(e) => showTip(entry, e.currentTarget)}
            onMouseLeave={() => setTip(null)}
          >
            {entry.category}
          </button>
        ))}
      </div>
      {tip && (
        <div
          role="tooltip"
          className={`pointer-events-none fixed ${LAYER.confirm} rounded-md bg-gray-900 px-3 py-2 text-xs text-white shadow-lg`}
          style={{
            left: tip.right,
            top: tip.centreY,
            transform: "translate(-100%, -50%)",
            maxWidth: TIP_MAX_WIDTH,
            minWidth: TIP_MIN_WIDTH,
          }}
        >
          {tip.text}
        </div>
      )}
    </div>
  );
}
