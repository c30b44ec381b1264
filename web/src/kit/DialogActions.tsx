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
}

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
}: DialogActionsProps) {
  return (
    <div className={`flex justify-end gap-2 ${className}`}>
      <button
        type="button"
        className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50"
        disabled={cancelDisabled}
        onClick={onCancel}
      >
        {cancelText}
      </button>
      <button
        type="button"
        data-accent={danger ? "rose" : "indigo"}
        className={`rounded-lg px-4 py-2 text-sm text-white disabled:opacity-50 ${
          danger ? "bg-rose-600 hover:bg-rose-700" : "bg-indigo-600 hover:bg-indigo-700"
        }`}
        disabled={confirmDisabled}
        onClick={onConfirm}
      >
        {confirmText}
      </button>
    </div>
  );
}
