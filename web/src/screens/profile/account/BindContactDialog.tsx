// Binding a phone number or an e-mail address with a code the service sends to it.
import { DialogActions, ModalFrame } from "../../../kit";
import { BIND_TEXTS, canSendTo, type BindFields, type ContactKind } from "../profileActions";
import { codeButton, dialogField, dialogLabel, DialogError, digitsOnly } from "./dialogParts";

export function BindContactDialog({
  kind,
  fields,
  countdown,
  onChange,
  onSend,
  onBind,
  onClose,
}: {
  kind: ContactKind;
  fields: BindFields;
  countdown: number;
  onChange: (fields: BindFields) => void;
  onSend: () => void;
  onBind: () => void;
  onClose: () => void;
}) {
  const t = BIND_TEXTS[kind];
  const sendDisabled = countdown > 0 || !canSendTo(kind, fields.target);
  const bindDisabled = fields.target === "" || fields.code.length !== 6;
  return (
    <ModalFrame isOpen onClose={onClose} title={t.title} size="sm">
      <div className="space-y-4" data-testid="bind-contact-dialog">
        <div>
          <label className={dialogLabel} htmlFor="bind-target">
            {t.label}
          </label>
          <input
            id="bind-target"
            type={kind === "phone" ? "tel" : "email"}
            maxLength={kind === "phone" ? 11 : undefined}
            placeholder={t.placeholder}
            className={dialogField}
            value={fields.target}
            onChange={(e) => onChange({ ...fields, target: e.target.value })}
          />
        </div>
        <div>
          <div className="flex gap-2">
            <input
              inputMode="numeric"
              placeholder="6位验证码"
              aria-label="验证码"
              className={dialogField}
              value={fields.code}
              onChange={(e) => onChange({ ...fields, code: digitsOnly(e.target.value) })}
            />
            <button type="button" disabled={sendDisabled} className={codeButton} onClick={onSend}>
              {countdown > 0 ? `${countdown}s` : "获取验证码"}
            </button>
          </div>
          <p className="mt-1 text-xs text-gray-500">{t.minutes}分钟内有效</p>
        </div>
        <DialogError text={fields.error} />
        <DialogActions onCancel={onClose} onConfirm={onBind} confirmText="绑定" confirmDisabled={bindDisabled} />
      </div>
    </ModalFrame>
  );
}
