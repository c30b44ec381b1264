import { Check, Copy, Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";

/** A bot token as shown: its first 6 and last 4 characters around "****"; short ones only as "****". */
export function maskToken(token: string): string {
  return token.length > 10 ? `${token.slice(0, 6)}****${token.slice(-4)}` : "****";
}

/** A secret as shown: "****" and its last 4 characters; short ones only as "****". */
export function maskSecret(secret: string): string {
  return secret.length > 4 ? `****${secret.slice(-4)}` : "****";
}

export interface SecretTextProps {
  value: string;
  /** How the value shows while hidden. */
  mask: (value: string) => string;
  label: string;
  className?: string;
}

/**
 * A token or secret shown masked, with a reveal toggle and a copy of the full value. While hidden the full
 * value is nowhere in the document, so a screenshot or a page dump never carries it.
 */
export function SecretText({ value, mask, label, className = "" }: SecretTextProps) {
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  useEffect(() => setShown(false), [value]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    } catch (e) {
      console.warn("[Secret] Clipboard refused:", e instanceof Error ? e.name : "error");
    }
  };

  if (!value) return <span className={className}>—</span>;
  return (
    <span className={`inline-flex min-w-0 items-center gap-1 ${className}`} data-testid="secret-text">
      <span className="truncate font-mono">{shown ? value : mask(value)}</span>
      <button
        type="button"
        aria-label={`${shown ? "隐藏" : "显示"}${label}`}
        title={shown ? "隐藏" : "显示"}
        className="shrink-0 rounded p-0.5 text-gray-400 hover:text-gray-200"
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
      </button>
      <button
        type="button"
        aria-label={`复制${label}`}
        title="复制"
        className="shrink-0 rounded p-0.5 text-gray-400 hover:text-gray-200"
        onClick={() => void copy()}
      >
        {copied ? <Check className="h-3.5 w-3.5 text-green-500" /> : <Copy className="h-3.5 w-3.5" />}
      </button>
    </span>
  );
}
