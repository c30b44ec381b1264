// Pieces shared by the user's settings pages.
import { Camera } from "lucide-react";
import type { ComponentType, ReactNode } from "react";
import { PageHeading } from "../../kit";
import { initialColour } from "../../shared";

/** What the pages need of the avatar picker, which the settings dialog hands in. */
export interface AvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  /** A full image address. */
  onSelect: (url: string) => void;
  currentAvatarUrl?: string | null;
  fallbackLetter?: string;
}
export type AvatarPickerComponent = ComponentType<AvatarPickerProps>;

export function PageHeader({ title, subtitle }: { title: string; subtitle?: string }) {
  return <PageHeading className="mb-6" title={title} subtitle={subtitle} />;
}

/**
 * The round avatar that opens the picker: an image when there is an address, else a letter; "更换头像"
 * shows on hover. `corner` is drawn at its lower right (the status dot).
 */
export function AvatarButton({
  src,
  letter,
  onClick,
  size = "h-20 w-20 text-2xl",
  corner,
}: {
  src: string | null;
  letter: string;
  onClick: () => void;
  size?: string;
  corner?: ReactNode;
}) {
  return (
    <button type="button" aria-label="更换头像" className={`group relative shrink-0 rounded-full ${size}`} onClick={onClick}>
      <span
        className="flex h-full w-full items-center justify-center overflow-hidden rounded-full bg-[#5865F2] font-semibold text-white"
        style={src ? undefined : { backgroundColor: initialColour(letter) }}
      >
        {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : <span data-testid="avatar-letter">{letter}</span>}
      </span>
      <span className="absolute inset-0 flex flex-col items-center justify-center rounded-full bg-black/60 text-[10px] text-white opacity-0 transition-opacity group-hover:opacity-100">
        <Camera className="mb-0.5 h-4 w-4" />
        更换头像
      </span>
      {corner}
    </button>
  );
}

/** A row of icon, label, description and control. */
export function SettingRow({ icon, label, description, children }: { icon?: ReactNode; label: string; description: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-3 rounded-lg bg-[#2B2D31] px-4 py-3">
      {icon && <span className="text-gray-400">{icon}</span>}
      <div className="min-w-0 flex-1">
        <div className="text-sm text-gray-100">{label}</div>
        <div className="text-xs text-gray-400">{description}</div>
      </div>
      {children}
    </div>
  );
}

export const inputClass =
  "w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]";
export const labelClass = "mb-1 block text-xs font-semibold uppercase text-gray-300";
