import { Copy, Minus, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { apiClient, type XpAnswer } from "../api";
import { appWindow, commands } from "../native";
import { LEVEL_TITLES, levelFromExp, useAppStore } from "../store";

/** Gradient pairs per title of the level table, in title order. */
export const TITLE_BAR_COLORS: readonly [string, string][] = [
  ["hsl(142, 70%, 45%)", "hsl(142, 70%, 35%)"],
  ["hsl(171, 70%, 45%)", "hsl(171, 70%, 35%)"],
  ["hsl(195, 70%, 50%)", "hsl(195, 70%, 40%)"],
  ["hsl(217, 91%, 60%)", "hsl(217, 91%, 45%)"],
  ["hsl(242, 60%, 60%)", "hsl(242, 60%, 45%)"],
  ["hsl(340, 75%, 60%)", "hsl(340, 75%, 50%)"],
  ["hsl(300, 60%, 55%)", "hsl(300, 60%, 40%)"],
  ["hsl(270, 70%, 60%)", "hsl(270, 70%, 45%)"],
  ["hsl(25, 90%, 55%)", "hsl(25, 90%, 45%)"],
  ["hsl(45, 90%, 55%)", "hsl(45, 90%, 45%)"],
  ["hsl(0, 80%, 60%)", "hsl(0, 80%, 45%)"],
];

const TOP_TITLE = LEVEL_TITLES[LEVEL_TITLES.length - 1].title;

export interface XpView {
  level: number;
  title: string;
  exp: number;
  nextExp: number;
  progress: number;
}

const given = <T,>(v: T | null | undefined): v is T => v !== undefined && v !== null;

/** The service's answer, with the local level arithmetic filling what it leaves out. */
export function xpView(answer: XpAnswer): XpView {
  const c = levelFromExp(Number(answer?.exp ?? 0));
  const xpFor = answer?.xp_for_level;
  return {
    level: given(answer?.level) ? answer.level : c.level,
    title: given(answer?.title) ? answer.title : c.title,
    exp: given(answer?.xp_in_level) ? answer.xp_in_level : c.currentExp,
    nextExp: given(xpFor) ? xpFor : c.nextExp,
    progress: given(xpFor) && xpFor > 0 ? Math.round((Number(answer.xp_in_level ?? 0) / xpFor) * 100) : 100,
  };
}

export function titleBarBackground(xp: XpView, chosen: { start: string; end: string } | null): string {
  let [start, end] = TITLE_BAR_COLORS[Math.min(Math.floor(xp.level / 5), 10)];
  let progress = xp.progress;
  if (xp.title === TOP_TITLE) {
    progress = 100;
    if (chosen) [start, end] = [chosen.start, chosen.end];
  }
  return `linear-gradient(to right, ${start} 0%, ${end} ${progress}%, #313338 ${progress}%, #313338 100%)`;
}

function emojiOf(title: string): string {
  return LEVEL_TITLES.find((t) => t.title === title)?.emoji ?? "";
}

export function TitleBar() {
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const totalExp = useAppStore((s) => s.totalExp);
  const chosenColor = useAppStore((s) => s.titleBarColor);
  const [xp, setXp] = useState<XpView | null>(null);
  const loadedFor = useRef<string | null>(null);
  const asked = useRef(0);
  const shown = useRef(0);

  // Loaded when the signed-in user changes, and again whenever the total grows above 0. A change of the
  // total must not drop an answer still on its way: the newest answer for the person signed in is shown.
  useEffect(() => {
    if (!userId) {
      loadedFor.current = null;
      setXp(null);
      return;
    }
    const userChanged = loadedFor.current !== userId;
    if (!userChanged && !(totalExp > 0)) return;
    loadedFor.current = userId;
    const n = ++asked.current;
    apiClient
      .getUserXP(userId)
      .then((answer: XpAnswer) => {
        if (loadedFor.current !== userId || n < shown.current) return;
        shown.current = n;
        setXp(xpView(answer));
      })
      .catch((e: unknown) => console.error("[TitleBar] Failed to load XP:", e));
  }, [userId, totalExp]);

  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button")) return;
    appWindow.startDragging().catch((err: unknown) => console.error("Drag error:", err));
  };

  const close = async () => {
    try {
      await commands.closeWindow();
    } catch (e) {
      console.error("Invoke close error:", e);
      try {
        await appWindow.close();
      } catch (e2) {
        console.error("Direct close error:", e2);
      }
    }
  };

  return (
    <div
      data-testid="title-bar"
      className="flex h-8 shrink-0 select-none items-center justify-between px-2"
      style={xp ? { background: titleBarBackground(xp, chosenColor) } : undefined}
      onMouseDown={onMouseDown}
    >
      <img src="/corvelavatar.png" alt="" className="h-7 w-7 rounded-md" draggable={false} />
      <div className="flex items-center gap-2 text-xs text-white" data-testid="title-bar-level">
        {xp && (
          <>
            <span>{`乌玛罗 · LV${xp.level} · ${xp.title} ${emojiOf(xp.title)}`.trimEnd()}</span>
            <span className="rounded bg-black/30 px-1.5 py-0.5 text-[10px]">{`${xp.exp}/${xp.nextExp}`}</span>
          </>
        )}
      </div>
      <div className="flex items-center">
        <button
          type="button"
          title="最小化"
          aria-label="最小化"
          className="flex h-8 w-10 items-center justify-center text-gray-300 hover:bg-white/10"
          onClick={() => appWindow.minimize().catch((e: unknown) => console.error("Minimize error:", e))}
        >
          <Minus className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="最大化"
          aria-label="最大化"
          className="flex h-8 w-10 items-center justify-center text-gray-300 hover:bg-white/10"
          onClick={() => appWindow.toggleMaximize().catch((e: unknown) => console.error("Maximize error:", e))}
        >
          <Copy className="h-3.5 w-3.5" />
        </button>
        <button
          type="button"
          title="关闭"
          aria-label="关闭"
          className="flex h-8 w-10 items-center justify-center text-gray-300 hover:bg-red-500 hover:text-white"
          onClick={() => void close()}
        >
          <X className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}
