import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";

export type ModalSize = "sm" | "md" | "lg";

const WIDTH: Record<ModalSize, string> = { sm: "max-w-[24rem]", md: "max-w-[28rem]", lg: "max-w-[42rem]" };

export interface ModalFrameProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  size?: ModalSize;
  children?: ReactNode;
}

export function ModalFrame({ isOpen, onClose, title, size = "md", children }: ModalFrameProps) {
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.body.style.overflow = previousOverflow;
    };
  }, [isOpen, onClose]);

  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-[5000] flex items-center justify-center p-4">
      <div className="absolute inset-0 bg-black/50" data-testid="modal-backdrop" onClick={onClose} />
      <div role="dialog" aria-modal="true" className={`relative w-full ${WIDTH[size]} rounded-xl bg-white shadow-2xl`}>
        <div className="flex items-center justify-between border-b border-gray-100 px-5 py-3">
          <h2 className="text-base font-semibold text-gray-900">{title}</h2>
          <button type="button" aria-label="关闭" className="text-gray-400 hover:text-gray-600" onClick={onClose}>
            <X className="h-5 w-5" />
          </button>
        </div>
        <div className="max-h-[80vh] overflow-y-auto p-5">{children}</div>
      </div>
    </div>
  );
}
