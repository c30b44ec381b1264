export interface DialogActionsProps {
  onCancel: () => void;
  onConfirm: () => void;
  cancelText?: string;
  confirmText?: string;
  confirmDisabled?: boolean;
  cancelDisabled?: boolean;
  /** Draws the confirm button rose, for what cannot be undone. */
  danger?: boolean;
  /** Spacing of the row within its dialog. */
  className?: string;
  /** Bordered buttons for white dialogs (the default), plain ones for the dark screens' dialogs. */
  tone?: "light" | "dark";
}

const LOOK = {
  light: {
    cancel: "rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50",
    confirm: "rounded-lg px-4 py-2 text-sm text-white disabled:opacity-50",
  },
  dark: {
    cancel: "rounded px-4 py-2 text-sm text-gray-300 hover:underline disabled:opacity-50",
    confirm: "rounded px-4 py-2 text-sm text-white disabled:opacity-50",
  },
};

/** The footer of a dialog: cancel on the left, the confirm button in the accent colour on the right. */
export function DialogActions({
  onCancel,
  onConfirm,
  cancelText = "取消",
  confirmText = "确定",
  confirmDisabled = false,
  cancelDisabled = false,
  danger = false,
  className = "mt-4",
  tone = "light",
}: DialogActionsProps) {
  const look = LOOK[tone];
  return (
    <div className={`flex justify-end gap-2 ${className}`}>
      <button type="button" className={look.cancel} disabled={cancelDisabled} onClick={onCancel}>
        {cancelText}
      </button>
      <button
        type="button"
        data-accent={danger ? "rose" : "indigo"}
        className={`${look.confirm} ${danger ? "bg-rose-600 hover:bg-rose-700" : "bg-indigo-600 hover:bg-indigo-700"}`}
        disabled={confirmDisabled}
        onClick={onConfirm}
      >
        {confirmText}
      </button>
    </div>
  );
}
