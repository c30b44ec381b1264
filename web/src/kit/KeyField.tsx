// A secret input, hidden by default, with an eye toggle.
import { Eye, EyeOff } from "lucide-react";
import { forwardRef, useState, type KeyboardEvent } from "react";

export interface KeyFieldProps {
  value: string;
  placeholder: string;
  onChange: (v: string) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  disabled?: boolean;
  label?: string;
}

export const KeyField = forwardRef<HTMLInputElement, KeyFieldProps>(function KeyField(
  { value, placeholder, onChange, onKeyDown, disabled, label = "API Key" },
  ref,
) {
  const [visible, setVisible] = useState(false);
  return (
    <div className="relative">
      <input
        ref={ref}
        type={visible ? "text" : "password"}
        aria-label={label}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        value={value}
        placeholder={placeholder}
        className="w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] py-2 pl-3 pr-10 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        aria-label={visible ? "隐藏" : "显示"}
        className="absolute right-2 top-1/2 -translate-y-1/2 text-gray-400 hover:text-gray-200"
        onClick={() => setVisible((v) => !v)}
      >
        {visible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
      </button>
    </div>
  );
});
