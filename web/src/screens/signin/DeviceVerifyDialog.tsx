// Verifies a sign-in from a new device with a six-digit code sent to one of the account's contacts.
import { ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { AuthSession, DeviceChallenge, VerifyMethod } from "../../api";
import { ErrorBanner, primaryButton, Spinner, useCountdown } from "./common";
import { DigitBoxes, NO_DIGITS } from "./DigitBoxes";
import { sendDeviceCode, verifyDevice } from "./signinActions";
import { errorTextOr } from "../../shared";

export type Challenge = DeviceChallenge;
export type { VerifyMethod };

export interface DeviceVerifyDialogProps {
  challenge: Challenge;
  onSuccess: (response: AuthSession) => void;
  onCancel: () => void;
}

const EXPIRED = "验证超时，请重新登录";
const TOO_MANY = "验证尝试次数过多，请重新登录";
const FATAL_CLOSE_MS = 2000;
const SUBMIT_DELAY_MS = 150;
const SUCCESS_DELAY_MS = 800;

/** How a failed verification ends: the text shown, and whether the dialog closes. */
export function verifyFailure(message: string): { text: string; close: boolean; attemptsLeft?: number } {
  if (message.includes("超时") || message.includes("过期")) return { text: EXPIRED, close: true };
  if (message.includes("作废") || message.includes("次数过多")) return { text: TOO_MANY, close: true };
  if (message.includes("剩余")) {
    const m = /(-?\d+)\s*次/.exec(message);
    if (m) {
      const left = Number(m[1]);
      if (left <= 0) return { text: TOO_MANY, close: true };
      return { text: message, close: false, attemptsLeft: left };
    }
  }
  return { text: message, close: false };
}

export function DeviceVerifyDialog({ challenge, onSuccess, onCancel }: DeviceVerifyDialogProps) {
  const [method, setMethod] = useState(challenge.default_method || "phone");
  const [digits, setDigits] = useState<string[]>(NO_DIGITS);
  const [countdown, startCountdown] = useCountdown();
  const [attemptsLeft, setAttemptsLeft] = useState(3);
  const [error, setError] = useState("");
  const [verifying, setVerifying] = useState(false);
  const [success, setSuccess] = useState(false);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const busy = useRef(false);
  const done = useRef(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const sentInitial = useRef(false);

  const later = (fn: () => void, ms: number) => {
    timers.current.push(setTimeout(fn, ms));
  };
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const sendFor = async (type: string) => {
    const m = challenge.available_methods.find((x) => x.type === type);
    if (!m) return;
    setError("");
    if (!m.target) {
      // The service sent this code itself.
      startCountdown(60);
      return;
    }
    try {
      await sendDeviceCode(m.target, m.type);
      startCountdown(60);
    } catch (e) {
      setError(errorTextOr(e, "发送验证码失败，请检查网络"));
    }
  };

  useEffect(() => {
    // Once per dialog, also under the development double mount.
    if (sentInitial.current) return;
    sentInitial.current = true;
    void sendFor(method);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = async (code: string) => {
    if (busy.current || done.current) return;
    if (code.length < 6) {
      setError("请输入 6 位验证码");
      return;
    }
    busy.current = true;
    setVerifying(true);
    setError("");
    try {
      const response = await verifyDevice(challenge.challenge_token, code, method);
      done.current = true;
      setSuccess(true);
      later(() => onSuccess(response), SUCCESS_DELAY_MS);
    } catch (e) {
      setDigits(NO_DIGITS);
      boxes.current[0]?.focus();
      const outcome = verifyFailure(errorTextOr(e, "验证失败"));
      if (outcome.attemptsLeft !== undefined) setAttemptsLeft(outcome.attemptsLeft);
      setError(outcome.text);
      if (outcome.close) later(onCancel, FATAL_CLOSE_MS);
    } finally {
      busy.current = false;
      setVerifying(false);
    }
  };

  const choose = (type: string) => {
    if (type === method) return;
    setMethod(type);
    setDigits(NO_DIGITS);
    setError("");
    void sendFor(type);
    later(() => boxes.current[0]?.focus(), 100);
  };

  const chosen = challenge.available_methods.find((m) => m.type === method);
  const complete = digits.every((d) => d !== "");

  return (
    <div className="w-full max-w-md rounded-lg bg-[#313338] p-8 shadow-2xl" data-testid="device-verify">
      <div className="mb-6 text-center">
        <ShieldCheck className="mx-auto mb-3 h-10 w-10 text-[#5865F2]" />
        <h1 className="text-xl font-semibold text-white">新设备登录验证</h1>
        <p className="mt-1 text-sm text-gray-400">检测到您在新设备上登录，为保障账户安全，请验证身份</p>
      </div>
      <ErrorBanner text={error} />
      {success && <div className="mb-4 rounded-md bg-green-500/15 px-3 py-2 text-sm text-green-300">验证成功，正在登录...</div>}
      {challenge.available_methods.length >= 2 && (
        <div className="mb-4">
          <span className="mb-1 block text-xs font-semibold text-gray-300">验证方式</span>
          <div className="flex gap-2">
            {challenge.available_methods.map((m) => (
              <button
                key={m.type}
                type="button"
                className={`flex-1 rounded-md py-1.5 text-sm ${method === m.type ? "bg-[#5865F2] text-white" : "bg-[#1E1F22] text-gray-300"}`}
                onClick={() => choose(m.type)}
              >
                {m.type === "phone" ? "短信" : "邮箱"}
              </button>
            ))}
          </div>
        </div>
      )}
      <p className="text-sm text-gray-300">
        验证码已发送至 <span className="font-medium text-white">{chosen?.masked_target ?? ""}</span>
      </p>
      <p className="mb-4 text-xs text-gray-500">3 分钟内有效 · 剩余 {attemptsLeft} 次机会</p>
      <DigitBoxes digits={digits} onDigits={setDigits} onFull={(code) => later(() => void submit(code), SUBMIT_DELAY_MS)} boxes={boxes} />
      <button type="button" className={primaryButton} disabled={!complete || verifying || success} onClick={() => void submit(digits.join(""))}>
        {verifying && <Spinner />}验证并登录
      </button>
      <div className="mt-4 flex justify-between text-sm">
        <button
          type="button"
          className="text-[#00A8FC] hover:underline disabled:text-gray-500 disabled:no-underline"
          disabled={countdown > 0 || verifying || success}
          onClick={() => void sendFor(method)}
        >
          {countdown > 0 ? `${countdown}s 后重新发送` : "重新发送验证码"}
        </button>
        <button type="button" className="text-gray-400 hover:underline disabled:opacity-50" disabled={verifying} onClick={onCancel}>
          返回登录
        </button>
      </div>
    </div>
  );
}
