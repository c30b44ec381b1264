// A drop-down list of named choices that closes on a mouse press anywhere outside it.
import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export interface Choice {
  id: string;
  label: string;
}

export interface DropdownProps {
  label: string;
  choices: readonly Choice[];
  value: string | null;
  placeholder: string;
  onChange: (id: string) => void;
  disabled?: boolean;
  /** Shown when the chosen value is not among the choices. */
  display?: string;
}

export function Dropdown({ label, choices, value, placeholder, onChange, disabled = false, display }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const shown = choices.find((c) => c.id === value)?.label ?? display;
  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        className="flex w-full items-center justify-between rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-left text-sm text-gray-100 outline-none focus:border-[#5865F2] disabled:cursor-not-allowed disabled:opacity-60"
        onClick={() => setOpen((o) => !o)}
      >
        <span className={shown ? "" : "text-gray-500"}>{shown ?? placeholder}</span>
        <ChevronDown className="h-4 w-4 text-gray-400" />
      </button>
      {open && (
        <ul
          role="listbox"
          aria-label={label}
          className="absolute z-10 mt-1 max-h-60 w-full overflow-y-auto rounded-md border border-[#3F4147] bg-[#2B2D31] py-1 shadow-xl"
        >
          {choices.map((c) => (
            <li key={c.id} role="option" aria-selected={c.id === value}>
              <button
                type="button"
                className={`w-full px-3 py-2 text-left text-sm hover:bg-[#404249] ${c.id === value ? "text-white" : "text-gray-300"}`}
                onClick={() => {
                  setOpen(false);
                  onChange(c.id);
                }}
              >
                {c.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
