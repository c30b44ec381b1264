// Small pieces the community and messages screens share: the Enter that submits a dialog, closing a
// panel on an outside press, copying an id, the spinner and the small confirmation box.
import { AlertTriangle, Loader2 } from "lucide-react";
import { useEffect, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { ModalLayer } from "./layers";

/** Closes a floating panel on a press outside it (and on Escape when asked), before other handlers see it. */
export function useOutsidePress(ref: RefObject<HTMLElement | null>, onClose: () => void, escape = false): void {
  useEffect(() => {
    const onPress = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent | globalThis.KeyboardEvent) => {
      if (escape && e.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [ref, onClose, escape]);
}

/** Enter submits, but not while an input method is composing (its Enter picks the characters). */
export function isSubmitEnter(e: KeyboardEvent): boolean {
  return e.key === "Enter" && !e.nativeEvent.isComposing && e.keyCode !== 229;
}

export function Spinner({ className = "" }: { className?: string }) {
  return <Loader2 aria-label="加载中" className={`h-5 w-5 animate-spin text-gray-400 ${className}`} />;
}

/** Copies an id; clipboard refusals only reach the console, unless the caller wants to know. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    console.warn("[Sidebar] Clipboard refused:", e);
    return false;
  }
}

export interface ConfirmBoxProps {
  title: string;
  message: string;
  confirmText: string;
  busyText?: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children?: ReactNode;
}

/** The community screens' own confirmation: a warning title, the message with its line breaks, two buttons. */
export function ConfirmBox({ title, message, confirmText, busyText, busy = false, onConfirm, onCancel }: ConfirmBoxProps) {
  return (
    <ModalLayer layer="confirm" shade="bg-black/60" className="" testId="community-confirm" onBackdrop={onCancel}>
      <div role="alertdialog" aria-modal="true" aria-label={title} className="relative w-[400px] rounded-xl bg-white p-6 shadow-2xl">
        <div className="flex items-center gap-2">
          <AlertTriangle className="h-5 w-5 shrink-0 text-rose-500" />
          <h3 className="text-base font-semibold text-gray-900">{title}</h3>
        </div>
        <p className="mt-3 whitespace-pre-wrap text-sm text-gray-600">{message}</p>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50" onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            disabled={busy}
            className="rounded-lg bg-rose-600 px-4 py-2 text-sm text-white hover:bg-rose-700 disabled:opacity-50"
            onClick={onConfirm}
          >
            {busy && busyText ? busyText : confirmText}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
