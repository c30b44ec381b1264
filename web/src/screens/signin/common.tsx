// Pieces shared by the sign-in screens.
import { type ReactNode } from "react";
import { LAYER } from "../../kit";
import { startWindowDrag } from "./signinActions";

export { useCountdown } from "../../kit";

/** The red banner at the top of a screen; it shakes briefly whenever its text changes. */
export function ErrorBanner({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div
      key={text}
      role="alert"
      data-testid="error-banner"
      className="ulmaro-shake mb-4 rounded-md border border-red-500/40 bg-red-500/15 px-3 py-2 text-sm text-red-300"
    >
      {text}
    </div>
  );
}

/** The 40 px strip at the top of a full-window screen that moves the window. */
export function DragStrip() {
  return <div data-testid="drag-strip" data-drag-region className="absolute inset-x-0 top-0 h-10" onMouseDown={startDrag} />;
}

/**
 * A screen over the whole window: the drag strip on top, and below it a box that scrolls its card.
 * The box starts under the strip, so content scrolled upwards is clipped there and never lies
 * under it, where a click on a field would start a window drag. The inner column grows with the
 * card and centres it only while it fits, so a tall card is never cut at the top.
 */
export function FullWindowScreen({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <div className={`fixed inset-0 ${LAYER.screen} bg-[#1E1F22]`} data-testid={testId}>
      <DragStrip />
      <div className="absolute inset-x-0 top-10 bottom-0 overflow-y-auto" data-testid="screen-scroll">
        <div className="flex min-h-full items-center justify-center p-4">{children}</div>
      </div>
    </div>
  );
}

function startDrag(e: React.MouseEvent) {
  if (e.button !== 0) return;
  startWindowDrag();
}

export function Spinner() {
  return <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-white" />;
}

export const inputClass =
  "w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]";
export const primaryButton =
  "flex w-full items-center justify-center gap-2 rounded-md bg-[#5865F2] py-2.5 text-sm font-medium text-white hover:bg-[#4752C4] disabled:cursor-not-allowed disabled:opacity-60";
