// "安全设置": the phone and e-mail bindings with their dialog and code countdowns, and the password
// change with its brief "修改成功" mark.
import { useEffect, useRef, useState } from "react";
import { LAYER, showToast, useCountdown } from "../../../kit";
import { BIND_TEXTS, bindContact, canSendTo, EMPTY_BIND, sendBindCode, type BindFields, type ContactKind } from "../profileActions";
import { BindContactDialog } from "./BindContactDialog";
import { ChangePasswordDialog } from "./ChangePasswordDialog";

const SUCCESS_MARK_MS = 2000;
const PASSWORD_NOT_SAVED = "密码未能保存到系统钥匙环，下次登录需重新输入";

export interface AccountSecurityProps {
  userId?: string;
  phone: string;
  email: string;
  /** Loads the page again after a binding. */
  reload: () => void;
  passwordRule: (password: string) => string | null;
  rememberPassword: (password: string) => Promise<boolean>;
}

const rowButton = "rounded bg-[#4E5058] px-3 py-1 text-sm text-white hover:bg-[#6D6F78]";

export function AccountSecurity({ userId, phone, email, reload, passwordRule, rememberPassword }: AccountSecurityProps) {
  const [bindOpen, setBindOpen] = useState<ContactKind | null>(null);
  const [bind, setBind] = useState<Record<ContactKind, BindFields>>({ phone: EMPTY_BIND, email: EMPTY_BIND });
  const [phoneCountdown, startPhoneCountdown] = useCountdown();
  const [emailCountdown, startEmailCountdown] = useCountdown();
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [passwordChanged, setPasswordChanged] = useState(false);
  const markTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (markTimer.current) clearTimeout(markTimer.current);
    },
    [],
  );

  const countdownOf = { phone: phoneCountdown, email: emailCountdown };
  const startCountdownOf = { phone: startPhoneCountdown, email: startEmailCountdown };
  const setBindFields = (kind: ContactKind, fields: Partial<BindFields>) => setBind((all) => ({ ...all, [kind]: { ...all[kind], ...fields } }));
  const closeBind = () => {
    setBindOpen(null);
    setBind({ phone: EMPTY_BIND, email: EMPTY_BIND });
  };

  const sendCode = async (kind: ContactKind) => {
    const target = bind[kind].target;
    if (!canSendTo(kind, target) || countdownOf[kind] > 0) return;
    setBindFields(kind, { error: "" });
    const failure = await sendBindCode(kind, target);
    if (failure === null) startCountdownOf[kind](60);
    else setBindFields(kind, { error: failure });
  };
  const submitBind = async (kind: ContactKind) => {
    if (!userId) return;
    const { target, code } = bind[kind];
    setBindFields(kind, { error: "" });
    const failure = await bindContact(kind, userId, target, code);
    if (failure !== null) {
      setBindFields(kind, { error: failure });
      return;
    }
    reload();
    closeBind();
  };

  const passwordDone = (newPassword: string) => {
    setPasswordOpen(false);
    setPasswordChanged(true);
    if (markTimer.current) clearTimeout(markTimer.current);
    markTimer.current = setTimeout(() => setPasswordChanged(false), SUCCESS_MARK_MS);
    void rememberPassword(newPassword).then((kept) => {
      if (!kept) showToast(PASSWORD_NOT_SAVED, "error");
    });
  };

  const contactRow = (kind: ContactKind, value: string) => (
    <div className="flex items-center justify-between rounded-lg bg-[#2B2D31] px-4 py-3" data-testid={`${kind}-row`}>
      <div>
        <div className="flex items-center gap-2 text-sm text-gray-100">
          {BIND_TEXTS[kind].title}
          {value && <span className="rounded bg-green-500/20 px-1.5 py-0.5 text-[10px] text-green-400">已绑定</span>}
        </div>
        <div className="text-xs text-gray-400">{value ? `已绑定: ${value}` : "未绑定"}</div>
      </div>
      <button type="button" className={rowButton} onClick={() => setBindOpen(kind)}>
        {value ? "修改" : "绑定"}
      </button>
    </div>
  );

  return (
    <>
      <h3 className="text-xs font-semibold uppercase text-gray-300">安全设置</h3>
      {contactRow("phone", phone)}
      {contactRow("email", email)}
      <div className="flex items-center justify-between rounded-lg bg-[#2B2D31] px-4 py-3">
        <div className="text-sm text-gray-100">登录密码</div>
        <button type="button" className={rowButton} onClick={() => setPasswordOpen(true)}>
          修改密码
        </button>
      </div>

      {passwordChanged && (
        <div className={`pointer-events-none fixed inset-0 ${LAYER.toast} flex items-center justify-center`} data-testid="password-changed">
          <div className="rounded-xl bg-black/80 px-8 py-6 text-center text-white">
            <div className="text-3xl">✅</div>
            <div className="mt-2 text-sm">修改成功</div>
          </div>
        </div>
      )}
      {bindOpen && (
        <BindContactDialog
          kind={bindOpen}
          fields={bind[bindOpen]}
          countdown={countdownOf[bindOpen]}
          onChange={(fields) => setBindFields(bindOpen, fields)}
          onSend={() => void sendCode(bindOpen)}
          onBind={() => void submitBind(bindOpen)}
          onClose={closeBind}
        />
      )}
      {passwordOpen && userId && (
        <ChangePasswordDialog userId={userId} passwordRule={passwordRule} onClose={() => setPasswordOpen(false)} onChanged={passwordDone} />
      )}
    </>
  );
}
