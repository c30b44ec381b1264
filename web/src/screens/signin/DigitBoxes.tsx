// The six boxes of a verification code, one digit each.
import { type ClipboardEvent, type KeyboardEvent, type RefObject } from "react";

export const NO_DIGITS = ["", "", "", "", "", ""];

export interface DigitBoxesProps {
  digits: string[];
  onDigits: (digits: string[]) => void;
  /** The last box was filled, by typing or by a paste: the whole code. */
  onFull: (code: string) => void;
  /** The boxes, for the dialog to put the cursor back in the first. */
  boxes: RefObject<(HTMLInputElement | null)[]>;
}

/** Typing moves to the next box, Backspace in an empty box to the one before; a pasted code fills them all. */
export function DigitBoxes({ digits, onDigits, onFull, boxes }: DigitBoxesProps) {
  const onDigit = (index: number, value: string) => {
    const ch = value.slice(-1);
    if (ch !== "" && !/\d/.test(ch)) return;
    const next = [...digits];
    next[index] = ch;
    onDigits(next);
    if (ch === "") return;
    if (index < 5) boxes.current[index + 1]?.focus();
    else if (next.every((d) => d !== "")) onFull(next.join(""));
  };

  const onKeyDown = (index: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && digits[index] === "" && index > 0) boxes.current[index - 1]?.focus();
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    const pasted = (e.clipboardData.getData("text") || "").replace(/\D/g, "").slice(0, 6);
    onDigits(NO_DIGITS.map((_, i) => pasted[i] ?? ""));
    boxes.current[Math.min(pasted.length, 5)]?.focus();
    if (pasted.length === 6) onFull(pasted);
  };

  return (
    <div className="mb-5 flex justify-between gap-2" onPaste={onPaste} data-testid="code-boxes">
      {digits.map((d, i) => (
        <input
          key={i}
          ref={(el) => {
            boxes.current[i] = el;
          }}
          aria-label={`验证码第${i + 1}位`}
          inputMode="numeric"
          className="h-12 w-12 rounded-md border border-[#1E1F22] bg-[#1E1F22] text-center text-lg text-white outline-none focus:border-[#5865F2]"
          value={d}
          onChange={(e) => onDigit(i, e.target.value)}
          onKeyDown={(e) => onKeyDown(i, e)}
        />
      ))}
    </div>
  );
}
