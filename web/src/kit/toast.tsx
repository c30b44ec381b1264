import { CheckCircle2, Info, X, XCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { LAYER } from "./layers";

export type ToastType = "error" | "success" | "info";

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

export const TOAST_LIFETIME_MS = 4000;
export const MAX_TOASTS = 5;

let nextId = 1;
let receiver: ((toast: Toast) => void) | null = null;

/** Shows a toast through the mounted Toaster; without one nothing happens. */
export function showToast(message: string, type: ToastType = "error"): void {
  receiver?.({ id: nextId++, message, type });
}

const LOOK: Record<ToastType, { icon: typeof Info; className: string }> = {
  error: { icon: XCircle, className: "border-rose-200 bg-rose-50 text-rose-700" },
  success: { icon: CheckCircle2, className: "border-emerald-200 bg-emerald-50 text-emerald-700" },
  info: { icon: Info, className: "border-blue-200 bg-blue-50 text-blue-700" },
};

export function Toaster() {
  const [toasts, setToasts] = useState<Toast[]>([]);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    receiver = (toast) => {
      setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), toast]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== toast.id));
      }, TOAST_LIFETIME_MS);
      timers.add(timer);
    };
    return () => {
      receiver = null;
      for (const t of timers) clearTimeout(t);
    };
  }, []);

  const dismiss = (id: number) => setToasts((list) => list.filter((t) => t.id !== id));

  return (
    <div className={`pointer-events-none fixed inset-x-0 top-4 ${LAYER.toast} flex flex-col items-center gap-2`} data-testid="toaster">
      {toasts.map((toast) => {
        const { icon: Icon, className } = LOOK[toast.type];
        return (
          <div
            key={toast.id}
            role="status"
            data-toast-type={toast.type}
            className={`pointer-events-auto flex max-w-md items-center gap-2 rounded-lg border px-4 py-2 text-sm shadow-lg ${className}`}
          >
            <Icon className="h-4 w-4 shrink-0" />
            <span className="break-words">{toast.message}</span>
            <button type="button" aria-label="关闭" className="ml-2 opacity-60 hover:opacity-100" onClick={() => dismiss(toast.id)}>
              <X className="h-4 w-4" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
