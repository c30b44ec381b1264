// Changing the password by a code sent to a bound phone or e-mail, or by the current password. The
// passwords live only in this dialog's fields and the request; closing the dialog forgets them.
import { useEffect, useState } from "react";
import { DialogActions, ModalFrame, useCountdown } from "../../../kit";
import { codeButton, dialogField, dialogLabel, DialogError, digitsOnly } from "./dialogParts";
import { errorTextOr } from "../../../shared";
import { changePassword, type Contact, loadContact, sendPasswordCode } from "../profileActions";

type Mode = "code" | "old_password";

export function ChangePasswordDialog({
  userId,
  passwordRule,
  onClose,
  onChanged,
}: {
  userId: string;
  /** The password rule's message, or null when the password passes. */
  passwordRule: (password: string) => string | null;
  onClose: () => void;
  onChanged: (newPassword: string) => void;
}) {
  const [mode, setMode] = useState<Mode>("code");
  const [contact, setContact] = useState<Contact | null>(null);
  const [code, setCode] = useState("");
  const [oldPassword, setOldPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [countdown, startCountdown] = useCountdown();

  useEffect(() => {
    let live = true;
    void loadContact(userId).then((c) => live && setContact(c));
    return () => {
      live = false;
    };
  }, [userId]);

  const bound = contact !== null && (contact.hasPhone || contact.hasEmail);
  const mismatch = confirm !== "" && confirm !== newPassword;
  const proof = mode === "code" ? code.length === 6 : oldPassword !== "";
  const canSubmit = proof && newPassword !== "" && newPassword === confirm;

  const switchMode = (m: Mode) => {
    setMode(m);
    setError("");
  };

  const sendCode = async () => {
    if (!contact) return;
    setError("");
    setSending(true);
    try {
      await sendPasswordCode(userId, contact);
      startCountdown(60);
    } catch (e) {
      setError(errorTextOr(e, "发送验证码失败"));
    } finally {
      setSending(false);
    }
  };

  const submit = async () => {
    setError("");
    const broken = passwordRule(newPassword);
    if (broken) return setError(broken);
    if (mode === "code" && !/^\d{6}$/.test(code)) return setError("请输入6位验证码");
    try {
      await changePassword(userId, mode === "code" ? { code } : { oldPassword }, newPassword);
      onChanged(newPassword);
    } catch (e) {
      setError(errorTextOr(e, "修改密码失败"));
    }
  };

  const tab = (m: Mode, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === m}
      className={`flex-1 border-b-2 pb-2 text-sm ${mode === m ? "border-indigo-600 text-indigo-600" : "border-transparent text-gray-500"}`}
      onClick={() => switchMode(m)}
    >
      {label}
    </button>
  );

  const passwordField = (id: string, label: string, value: string, set: (v: string) => void) => (
    <div>
      <label className={dialogLabel} htmlFor={id}>
        {label}
      </label>
      <input id={id} type="password" autoComplete="off" className={dialogField} value={value} onChange={(e) => set(e.target.value)} />
    </div>
  );

  return (
    <ModalFrame isOpen onClose={onClose} title="修改密码" size="sm">
      <div className="space-y-4" data-testid="change-password-dialog">
        <div className="flex gap-2" role="tablist">
          {tab("code", "验证码修改")}
          {tab("old_password", "原密码修改")}
        </div>

        {mode === "code" && contact === null && (
          <div className="flex justify-center py-4" data-testid="contact-loading">
            <span className="inline-block h-5 w-5 animate-spin rounded-full border-2 border-gray-300 border-t-indigo-600" />
          </div>
        )}
        {mode === "code" && contact !== null && !bound && <p className="text-sm text-amber-600">未绑定手机或邮箱，请先绑定联系方式</p>}
        {mode === "code" && contact !== null && bound && (
          <div>
            <p className="mb-2 text-sm text-gray-600">
              验证码将发送至
              <span className="ml-2 rounded-full bg-gray-100 px-2 py-0.5 text-gray-800" data-testid="code-target">
                {contact.hasPhone ? contact.phone || "绑定手机" : contact.email || "绑定邮箱"}
              </span>
            </p>
            <div className="flex gap-2">
              <input
                inputMode="numeric"
                placeholder="验证码"
                aria-label="验证码"
                className={dialogField}
                value={code}
                onChange={(e) => setCode(digitsOnly(e.target.value))}
              />
              <button type="button" disabled={sending || countdown > 0} className={codeButton} onClick={() => void sendCode()}>
                {sending ? "发送中..." : countdown > 0 ? `${countdown}s` : "发送验证码"}
              </button>
            </div>
          </div>
        )}
        {mode === "old_password" && passwordField("current-password", "当前密码", oldPassword, setOldPassword)}

        {passwordField("new-password", "新密码", newPassword, setNewPassword)}
        {passwordField("confirm-password", "确认新密码", confirm, setConfirm)}
        {mismatch && <p className="text-xs text-red-500">两次输入的密码不一致</p>}

        <DialogError text={error} />
        <DialogActions onCancel={onClose} onConfirm={() => void submit()} confirmText="确认修改" confirmDisabled={!canSubmit} />
      </div>
    </ModalFrame>
  );
}
