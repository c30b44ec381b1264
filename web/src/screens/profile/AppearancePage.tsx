// Appearance: the title-bar colour, a reward of the highest title. Theme, compact mode and zoom are shown
// and held only while the page is open.
import { Lock, Monitor, Moon, Sun } from "lucide-react";
import { useState } from "react";
import { Switch } from "../../kit";
import { LEVEL_TITLES, levelFromExp, useAppStore } from "../../store";
import { TITLE_BAR_PRESETS, type TitleBarPreset } from "./choices";
import { PageHeader, SettingRow } from "./parts";

const TOP_TITLE = LEVEL_TITLES[LEVEL_TITLES.length - 1].title;
const DEFAULT_RED = TITLE_BAR_PRESETS[0];

const THEMES = [
  { id: "dark", label: "深色", icon: Moon },
  { id: "light", label: "浅色", icon: Sun },
  { id: "system", label: "系统", icon: Monitor },
];

function ZoomSlider({ label, hint, value, onChange }: { label: string; hint: string; value: number; onChange: (v: number) => void }) {
  return (
    <div className="rounded-lg bg-[#2B2D31] px-4 py-3">
      <div className="mb-2 flex items-center justify-between">
        <div>
          <div className="text-sm text-gray-100">{label}</div>
          <div className="text-xs text-gray-400">{hint}</div>
        </div>
        <span className="text-sm text-gray-300">{`${value}%`}</span>
      </div>
      <input type="range" min={80} max={120} value={value} aria-label={label} className="w-full" onChange={(e) => onChange(Number(e.target.value))} />
      <div className="flex justify-between text-[10px] text-gray-500">
        <span>小</span>
        <span>正常</span>
        <span>大</span>
      </div>
    </div>
  );
}

export function AppearancePage() {
  const totalExp = useAppStore((s) => s.totalExp);
  const stored = useAppStore((s) => s.titleBarColor);
  const setTitleBarColor = useAppStore((s) => s.setTitleBarColor);
  const [theme, setTheme] = useState("dark");
  const [compact, setCompact] = useState(false);
  const [messageZoom, setMessageZoom] = useState(100);
  const [chatZoom, setChatZoom] = useState(100);

  const unlocked = levelFromExp(totalExp).title === TOP_TITLE;
  const preview = stored ?? DEFAULT_RED;
  const chosen = stored ? TITLE_BAR_PRESETS.find((p) => p.start === stored.start) : DEFAULT_RED;

  const choose = (p: TitleBarPreset) => {
    if (!unlocked) return;
    // The bar is red already while nothing is stored; choosing red then keeps it that way.
    if (p === DEFAULT_RED && !stored) return;
    setTitleBarColor({ start: p.start, end: p.end });
  };

  return (
    <div className="max-w-[44rem] space-y-6" data-testid="appearance-page">
      <PageHeader title="外观" />

      <section>
        <h3 className="mb-2 text-xs font-semibold uppercase text-gray-300">主题</h3>
        <div className="grid grid-cols-3 gap-3">
          {THEMES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              aria-pressed={theme === id}
              className={`flex flex-col items-center gap-2 rounded-lg border-2 bg-[#2B2D31] py-4 text-sm ${
                theme === id ? "border-[#5865F2] text-white" : "border-transparent text-gray-300"
              }`}
              onClick={() => setTheme(id)}
            >
              <Icon className="h-5 w-5" />
              {label}
            </button>
          ))}
        </div>
      </section>

      <SettingRow label="紧凑模式" description="缩小文字和间距">
        <Switch on={compact} onChange={setCompact} label="紧凑模式" />
      </SettingRow>
      <ZoomSlider label="消息缩放" hint="调整消息字体大小" value={messageZoom} onChange={setMessageZoom} />
      <ZoomSlider label="聊天缩放" hint="调整整体聊天区域大小" value={chatZoom} onChange={setChatZoom} />

      <section data-testid="title-bar-colours">
        <div className="mb-2 flex items-center gap-2">
          <h3 className="text-xs font-semibold uppercase text-gray-300">标题栏颜色</h3>
          <span className={`rounded px-1.5 py-0.5 text-[10px] ${unlocked ? "bg-yellow-500/20 text-yellow-300" : "bg-[#4E5058] text-gray-300"}`}>
            {unlocked ? TOP_TITLE : `需要${TOP_TITLE}`}
          </span>
        </div>
        <div
          data-testid="title-bar-preview"
          className="mb-3 h-8 rounded-md"
          style={{ background: `linear-gradient(to right, ${preview.start}, ${preview.end})` }}
        />
        <div className="grid grid-cols-10 gap-2">
          {TITLE_BAR_PRESETS.map((p) => {
            const hint = unlocked ? p.label : `${p.label}（需要${TOP_TITLE}）`;
            return (
              <button
                key={p.label}
                type="button"
                title={hint}
                aria-label={p.label}
                aria-pressed={chosen === p}
                aria-disabled={!unlocked}
                className={`relative h-8 rounded-md border-2 ${chosen === p ? "border-white" : "border-transparent"} ${
                  unlocked ? "" : "cursor-not-allowed opacity-40"
                }`}
                style={{ background: `linear-gradient(135deg, ${p.start}, ${p.end})` }}
                onClick={() => choose(p)}
              >
                {!unlocked && <Lock className="absolute inset-0 m-auto h-3 w-3 text-white/80" />}
              </button>
            );
          })}
        </div>
        {stored && unlocked && (
          <button type="button" className="mt-3 text-sm text-[#00A8FC] hover:underline" onClick={() => setTitleBarColor(null)}>
            恢复默认
          </button>
        )}
      </section>
    </div>
  );
}
