import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";

export type ModalSize = "sm" | "md" | "lg" | "xl";

const WIDTH: Record<ModalSize, string> = { sm: "max-w-[24rem]", md: "max-w-[28rem]", lg: "max-w-[42rem]", xl: "max-w-[1000px]" };

export interface ModalFrameProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  size?: ModalSize;
  /** The dialog's accessible name where the title is not plain text. */
  label?: string;
  testId?: string;
  /** Off while the dialog must not be left (a running step): no close button, backdrop and Escape do nothing. */
  closable?: boolean;
  /** Whether a click beside the dialog closes it; as `closable` unless given. */
  backdropCloses?: boolean;
  /** Kept below the scrolling body, so the buttons stay in sight in a low window. */
  footer?: ReactNode;
  children?: ReactNode;
}

export function ModalFrame({
  isOpen,
  onClose,
  title,
  size = "md",
  label,
  testId,
  closable = true,
  backdropCloses = closable,
  footer,
  children,
}: ModalFrameProps) {
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && closable) onClose();
    };
    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.body.style.overflow = previousOverflow;
    };
  }, [isOpen, onClose, closable]);

  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-[5000] flex items-center justify-center p-4" data-testid={testId}>
      <div className="absolute inset-0 bg-black/50" data-testid="modal-backdrop" onClick={() => backdropCloses && onClose()} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label ?? (typeof title === "string" ? title : undefined)}
        className={`relative flex max-h-[85vh] w-full ${WIDTH[size]} flex-col rounded-xl bg-white text-gray-900 shadow-2xl`}
      >
        <div className="flex items-center justify-between border-b border-gray-100 px-5 py-3">
          <h2 className="text-base font-semibold text-gray-900">{title}</h2>
          {closable && (
            <button type="button" aria-label="关闭" className="text-gray-400 hover:text-gray-600" onClick={onClose}>
              <X className="h-5 w-5" />
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-5">{children}</div>
        {footer && <div className="border-t border-gray-100 px-5 py-3">{footer}</div>}
      </div>
    </div>
  );
}
