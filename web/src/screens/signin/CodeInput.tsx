// A target field (phone or e-mail) with its code field and the send button's 60 s countdown.
import { AtSign, Phone } from "lucide-react";
import { useState } from "react";
import { inputClass, Spinner, useCountdown } from "./common";
import { errorTextOr } from "../../shared";

export interface CodeInputProps {
  label: string;
  placeholder?: string;
  targetValue: string;
  onTargetChange: (value: string) => void;
  targetPattern?: RegExp;
  targetError?: string;
  onSendCode: () => Promise<void> | void;
  sending?: boolean;
  codeValue: string;
  onCodeChange: (value: string) => void;
  codeType?: "phone" | "email";
}

export function CodeInput({
  label,
  placeholder = "请输入",
  targetValue,
  onTargetChange,
  targetPattern,
  targetError = "输入格式不正确",
  onSendCode,
  sending = false,
  codeValue,
  onCodeChange,
  codeType = "phone",
}: CodeInputProps) {
  const [countdown, startCountdown] = useCountdown();
  const [error, setError] = useState("");
  const isPhone = label.includes("手机");
  const isEmail = label.includes("邮箱");

  const send = async () => {
    setError("");
    if (targetValue.trim() === "") {
      setError(`请输入${isEmail ? "邮箱地址" : "手机号"}`);
      return;
    }
    if (targetPattern && !targetPattern.test(targetValue)) {
      setError(targetError);
      return;
    }
    try {
      await onSendCode();
      startCountdown(60);
    } catch (e) {
      setError(errorTextOr(e, "发送失败"));
    }
  };

  return (
    <div className="space-y-3">
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">{label}</span>
        <div className="relative">
          <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-gray-500">
            {isEmail ? <AtSign className="h-4 w-4" /> : <Phone className="h-4 w-4" />}
          </span>
          <input
            type={isPhone ? "tel" : "email"}
            className={`${inputClass} pl-9`}
            placeholder={placeholder}
            value={targetValue}
            onChange={(e) => {
              setError("");
              onTargetChange(e.target.value);
            }}
          />
        </div>
      </label>
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">
          验证码 <span className="font-normal text-gray-500">{codeType === "email" ? "15" : "5"}分钟内有效</span>
        </span>
        <div className="flex gap-2">
          <input
            className={inputClass}
            inputMode="numeric"
            placeholder="请输入6位验证码"
            value={codeValue}
            onChange={(e) => onCodeChange(e.target.value.replace(/\D/g, "").slice(0, 6))}
          />
          <button
            type="button"
            className="flex shrink-0 items-center gap-1 rounded-md bg-[#4E5058] px-3 text-sm text-white hover:bg-[#6D6F78] disabled:opacity-60"
            disabled={countdown > 0 || sending}
            onClick={() => void send()}
          >
            {sending && <Spinner />}
            {countdown > 0 ? `${countdown}s后重发` : "获取验证码"}
          </button>
        </div>
      </label>
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}
