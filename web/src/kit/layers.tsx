import type { ReactNode } from "react";

/**
 * The one scale of layers above the page, lowest first: every full-window layer, menu and pop-over takes its
 * stacking from here, so what lies above what is read in one place (outside kit/ only small local z-indexes).
 */
export const LAYER = {
  /** Full-window screens (sign-in, the set-up wizard) and panels that cover the page. */
  screen: "z-[3000]",
  /** The settings dialog. */
  settings: "z-[4000]",
  /** A detail panel, above the settings it may be opened from. */
  panel: "z-[4500]",
  /** A dialog. */
  dialog: "z-[5000]",
  /** A dialog opened from a dialog or panel. */
  nested: "z-[5100]",
  /** A channel's settings, above the dialogs of the channel list. */
  sheet: "z-[5500]",
  /** Context menus, and dialogs opened from the settings pages. */
  menu: "z-[6000]",
  /** Pop-overs opened from a menu or a sheet. */
  popover: "z-[6600]",
  /** A screen's own confirmation, and tips drawn over everything below. */
  confirm: "z-[7000]",
  /** Toasts and short notices. */
  toast: "z-[9000]",
  /** The page-wide confirmation (confirmDialog), above everything. */
  alert: "z-[10000]",
} as const;

export type Layer = keyof typeof LAYER;

export interface ModalLayerProps {
  layer?: Layer;
  /** The backdrop's shade. */
  shade?: string;
  /** Spacing around the dialog. */
  className?: string;
  testId?: string;
  backdropTestId?: string;
  onBackdrop?: () => void;
  children?: ReactNode;
}

/** A full-window layer from the scale: the shaded backdrop (a click on it calls `onBackdrop`) and the dialog centred on it. */
export function ModalLayer({
  layer = "dialog",
  shade = "bg-black/50",
  className = "p-4",
  testId,
  backdropTestId,
  onBackdrop,
  children,
}: ModalLayerProps) {
  return (
    <div className={`fixed inset-0 ${LAYER[layer]} flex items-center justify-center ${className}`} data-testid={testId}>
      <div className={`absolute inset-0 ${shade}`} data-testid={backdropTestId} onClick={onBackdrop} />
      {children}
    </div>
  );
}
