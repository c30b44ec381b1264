import { useEffect, useState } from "react";

/** The label and its icon change every 10 s, always starting from the first when the indicator appears. */
export const WORKING_PHASES = [
  { label: "思考中", icon: "💡" },
  { label: "工作中", icon: "⚙️" },
  { label: "输入中", icon: "⚡" },
] as const;
export const WORKING_PHASE_MS = 10_000;
const DOTS = 8;

export function WorkingIndicator({ name }: { name: string }) {
  const [phase, setPhase] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setPhase((p) => (p + 1) % WORKING_PHASES.length), WORKING_PHASE_MS);
    return () => clearInterval(timer);
  }, []);
  const { label, icon } = WORKING_PHASES[phase];
  return (
    <div className="flex min-w-0 items-center gap-1.5 text-xs text-gray-300" data-testid="working-indicator">
      <span aria-hidden="true">{icon}</span>
      <span className="truncate font-semibold text-indigo-300" data-testid="working-name">
        {name}
      </span>
      <span data-testid="working-label">{label}</span>
      <span className="flex items-end gap-0.5" aria-hidden="true">
        {Array.from({ length: DOTS }, (_, n) => (
          <span key={n} className="ulmaro-dot-wave inline-block h-1 w-1 rounded-full bg-gray-300" style={{ animationDelay: `${0.15 * n}s` }} />
        ))}
      </span>
    </div>
  );
}
