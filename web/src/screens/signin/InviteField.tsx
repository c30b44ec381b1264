// The registration's invite code: checked at the service a moment after six characters are typed.
import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { inputClass, Spinner } from "./common";
import { checkInviteCode, type InviteCheck } from "./signinActions";

const UNDECIDED: InviteCheck = { state: "undecided", message: "" };
const INVITE_DELAY_MS = 400;

export interface InviteCode {
  /** The code as typed, upper case, at most six characters. */
  value: string;
  check: InviteCheck;
  checking: boolean;
  change: (raw: string) => void;
}

export function useInviteCode(): InviteCode {
  const [value, setValue] = useState("");
  const [check, setCheck] = useState<InviteCheck>(UNDECIDED);
  const [checking, setChecking] = useState(false);
  const checkSeq = useRef(0);
  const checkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (checkTimer.current) clearTimeout(checkTimer.current);
    },
    [],
  );

  const change = (raw: string) => {
    const next = raw.toUpperCase().slice(0, 6);
    setValue(next);
    // A further change cancels a pending check, and a late answer is dropped.
    const seq = ++checkSeq.current;
    if (checkTimer.current) clearTimeout(checkTimer.current);
    const codeText = next.trim().toUpperCase();
    if (codeText.length !== 6) {
      setCheck(UNDECIDED);
      setChecking(false);
      return;
    }
    setChecking(true);
    checkTimer.current = setTimeout(async () => {
      const result = await checkInviteCode(codeText);
      if (seq !== checkSeq.current) return;
      setCheck(result);
      setChecking(false);
    }, INVITE_DELAY_MS);
  };

  return { value, check, checking, change };
}

export function InviteField({ code }: { code: InviteCode }) {
  const { value, check, checking, change } = code;
  const colour = check.state === "valid" ? "border-green-500" : check.state === "invalid" ? "border-red-500" : "";
  return (
    <label className="block">
      <span className="mb-1 block text-xs font-semibold text-gray-300">
        邀请码 <span className="text-red-400">*</span> <span className="font-normal text-gray-500">（必填）</span>
      </span>
      <div className="relative">
        <input
          className={`${inputClass} pr-9 ${colour}`}
          placeholder="请输入邀请码"
          maxLength={6}
          value={value}
          onChange={(e) => change(e.target.value)}
        />
        <span className="absolute right-3 top-1/2 -translate-y-1/2">
          {checking ? <Spinner /> : check.state === "valid" ? <Check className="h-4 w-4 text-green-500" /> : null}
        </span>
      </div>
      {check.message && (
        <p data-testid="invite-message" className={`mt-1 text-xs ${check.state === "valid" ? "text-green-400" : "text-red-400"}`}>
          {check.message}
        </p>
      )}
    </label>
  );
}
