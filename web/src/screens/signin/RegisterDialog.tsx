// The full-window registration screen: phone and code, password, and an invite code checked as typed.
import { useState } from "react";
import { CodeInput } from "./CodeInput";
import { ErrorBanner, FullWindowScreen, inputClass, primaryButton, Spinner } from "./common";
import { InviteField, useInviteCode } from "./InviteField";
import { register, registrationProblem, sendRegisterCode } from "./signinActions";
import { PHONE_PATTERN } from "./validatePassword";
import { errorTextOr } from "../../shared";

export interface RegisterDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSwitchToLogin: () => void;
}

export function RegisterDialog({ isOpen, onClose, onSwitchToLogin }: RegisterDialogProps) {
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const invite = useInviteCode();
  const [terms, setTerms] = useState(true);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);

  if (!isOpen) return null;

  const sendCode = async () => {
    // A new request starts clean: an earlier refusal must not stand beside the countdown.
    setError("");
    setSending(true);
    try {
      await sendRegisterCode(phone);
    } catch (e) {
      // Shown here and not passed on: the countdown starts either way.
      setError(errorTextOr(e, "发送验证码失败，请检查网络连接"));
    } finally {
      setSending(false);
    }
  };

  const submit = async () => {
    setError("");
    const form = { phone, code, password, confirm, inviteCode: invite.value.trim().toUpperCase(), inviteCheck: invite.check, terms };
    const problem = registrationProblem(form);
    if (problem) return setError(problem);

    setBusy(true);
    try {
      await register(form);
      onClose();
    } catch (e) {
      setError(errorTextOr(e, "注册失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <FullWindowScreen testId="register-dialog">
      {/* Two columns, so that the whole form and its 注册 fit a 600 px window without scrolling. */}
      <div className="w-full max-w-2xl rounded-lg bg-[#313338] p-6 shadow-2xl" data-testid="screen-card">
        <div className="mb-4 text-center">
          <div className="mb-1 text-3xl">🚀</div>
          <h1 className="text-2xl font-semibold text-white">创建账户</h1>
          <p className="mt-1 text-sm text-gray-400">注册即表示同意服务条款和隐私政策</p>
        </div>
        <ErrorBanner text={error} />
        <div className="grid grid-cols-2 gap-x-5 gap-y-3">
          <CodeInput
            label="手机号"
            placeholder="请输入手机号"
            targetValue={phone}
            onTargetChange={setPhone}
            targetPattern={PHONE_PATTERN}
            targetError="请输入正确的手机号"
            onSendCode={sendCode}
            sending={sending}
            codeValue={code}
            onCodeChange={setCode}
            codeType="phone"
          />
          <div className="space-y-3">
            <label className="block">
              <span className="mb-1 block text-xs font-semibold text-gray-300">设置密码</span>
              <input
                className={inputClass}
                type="password"
                placeholder="至少6位密码"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            </label>
            <label className="block">
              <span className="mb-1 block text-xs font-semibold text-gray-300">确认密码</span>
              <input
                className={inputClass}
                type="password"
                placeholder="再次输入密码"
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void submit();
                }}
              />
            </label>
            <InviteField code={invite} />
          </div>
          <label className="col-span-2 flex items-center gap-2 text-xs text-gray-400">
            <input type="checkbox" checked={terms} onChange={(e) => setTerms(e.target.checked)} />
            我已阅读并同意
            <button type="button" className="text-[#00A8FC]">
              服务条款
            </button>
            和
            <button type="button" className="text-[#00A8FC]">
              隐私政策
            </button>
          </label>
        </div>
        <button type="button" className={`${primaryButton} mt-4`} disabled={busy} onClick={() => void submit()}>
          {busy ? (
            <>
              <Spinner />
              注册中...
            </>
          ) : (
            "注册"
          )}
        </button>
        <p className="mt-3 text-center text-sm text-gray-400">
          已有账户？
          <button type="button" className="text-[#00A8FC] hover:underline" onClick={onSwitchToLogin}>
            立即登录
          </button>
        </p>
      </div>
    </FullWindowScreen>
  );
}
