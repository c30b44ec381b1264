import { DialogActions } from "../../kit";

export interface SelectionFooterProps {
  selected: string | null;
  onSelect: (url: string) => void;
  onClose: () => void;
  confirmText?: string;
}

/** A picker's footer: confirming hands the selection over and closes; nothing to confirm without one. */
export function SelectionFooter({ selected, onSelect, onClose, confirmText }: SelectionFooterProps) {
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
