import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { ModalLayer, type Layer } from "./layers";

export type ModalSize = "sm" | "md" | "lg" | "xl";
export type ModalTone = "light" | "dark";

const WIDTH: Record<ModalSize, string> = { sm: "max-w-[24rem]", md: "max-w-[28rem]", lg: "max-w-[42rem]", xl: "max-w-[1000px]" };

const TONE: Record<ModalTone, { panel: string; rule: string; title: string; close: string }> = {
  light: { panel: "bg-white text-gray-900", rule: "border-gray-100", title: "text-gray-900", close: "text-gray-400 hover:text-gray-600" },
  dark: { panel: "bg-[#313338] text-gray-200", rule: "border-[#3F4147]", title: "text-white", close: "text-gray-400 hover:text-white" },
};

export interface ModalFrameProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  size?: ModalSize;
  /** White (the default) or the dark screens' grey. */
  tone?: ModalTone;
  /** Where the dialog sits on the kit's layer scale. */
  layer?: Layer;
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
  tone = "light",
  layer = "dialog",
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
  const look = TONE[tone];
  return (
    <ModalLayer layer={layer} testId={testId} backdropTestId="modal-backdrop" onBackdrop={() => backdropCloses && onClose()}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label ?? (typeof title === "string" ? title : undefined)}
        className={`relative flex max-h-[85vh] w-full ${WIDTH[size]} flex-col rounded-xl ${look.panel} shadow-2xl`}
      >
        <div className={`flex items-center justify-between border-b ${look.rule} px-5 py-3`}>
          <h2 className={`text-base font-semibold ${look.title}`}>{title}</h2>
          {closable && (
            <button type="button" aria-label="关闭" className={look.close} onClick={onClose}>
              <X className="h-5 w-5" />
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-5">{children}</div>
        {footer && <div className={`border-t ${look.rule} px-5 py-3`}>{footer}</div>}
      </div>
    </ModalLayer>
  );
}
