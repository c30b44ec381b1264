import { DialogActions } from "../../kit";

export interface SelectionActionsProps {
  selected: string | null;
  onSelect: (url: string) => void;
  onClose: () => void;
  confirmText?: string;
}

/** A picker's footer: confirming hands the selection over and closes; nothing to confirm without one. */
export function SelectionActions({ selected, onSelect, onClose, confirmText }: SelectionActionsProps) {
  return (
    <DialogActions
      onCancel={onClose}
      confirmText={confirmText}
      confirmDisabled={!selected}
      onConfirm={() => {
        if (!selected) return;
        onSelect(selected);
        onClose();
      }}
    />
  );
}
