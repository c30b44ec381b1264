import { AlertTriangle } from "lucide-react";
import { useEffect, useState } from "react";
import { DialogActions } from "./DialogActions";
import { ModalLayer } from "./layers";

export interface ConfirmOptions {
  title?: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}

interface Pending {
  options: Required<Omit<ConfirmOptions, "danger">> & { danger: boolean };
  settle: (answer: boolean) => void;
}

let show: ((request: Pending) => void) | null = null;

/**
 * Asks the user through the mounted ConfirmHost: true for the confirm button, false for cancel or a click
 * on the backdrop; false at once when no host is mounted.
 */
export function confirmDialog(options: ConfirmOptions | string): Promise<boolean> {
  const o = typeof options === "string" ? { message: options } : options;
  return new Promise<boolean>((resolve) => {
    if (!show) {
      resolve(false);
      return;
    }
    show({
      options: {
        title: o.title ?? "确认操作",
        message: o.message,
        confirmText: o.confirmText ?? "确定",
        cancelText: o.cancelText ?? "取消",
        danger: o.danger ?? false,
      },
      settle: resolve,
    });
  });
}

export function ConfirmHost() {
  const [pending, setPending] = useState<Pending | null>(null);

  useEffect(() => {
    let current: Pending | null = null;
    show = (request) => {
      // A newer question replaces the shown one; its caller gets "no" instead of waiting forever.
      current?.settle(false);
      current = request;
      setPending(request);
    };
    return () => {
      show = null;
      current?.settle(false);
      current = null;
    };
  }, []);

  if (!pending) return null;
  const { options } = pending;

  const answer = (value: boolean) => {
    pending.settle(value);
    setPending((p) => (p === pending ? null : p));
  };

  return (
    <ModalLayer layer="alert" className="" testId="confirm-dialog" backdropTestId="confirm-backdrop" onBackdrop={() => answer(false)}>
      <div role="dialog" aria-modal="true" className="relative w-[400px] rounded-xl bg-white p-6 shadow-2xl">
        <div className="flex items-start gap-3">
          <AlertTriangle className={`mt-0.5 h-6 w-6 shrink-0 ${options.danger ? "text-rose-500" : "text-indigo-500"}`} />
          <div className="min-w-0 flex-1">
            <h3 className="text-base font-semibold text-gray-900">{options.title}</h3>
            <p className="mt-2 whitespace-pre-wrap text-sm text-gray-600">{options.message}</p>
          </div>
        </div>
        <DialogActions
          className="mt-6"
          cancelText={options.cancelText}
          confirmText={options.confirmText}
          danger={options.danger}
          onCancel={() => answer(false)}
          onConfirm={() => answer(true)}
        />
      </div>
    </ModalLayer>
  );
}
