import { Eye, EyeOff, KeyRound, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { ModalFrame, showToast } from "../../kit";
import { useAppStore } from "../../store";
import { cancelSecret, saveSecret } from "./agentWorkActions";

/**
 * The value an agent asked for goes straight to the gateway's question: it lives only in this dialog's
 * field, is never logged, and the field is emptied whenever the dialog closes.
 */
export function SecretInputModal() {
  const prompt = useAppStore((s) => s.secretPrompt);
  const [value, setValue] = useState("");
  const [visible, setVisible] = useState(false);
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (prompt.open) field.current?.focus();
  }, [prompt.open]);

  const close = useCallback(() => {
    setValue("");
    setVisible(false);
    const s = useAppStore.getState();
    s.setSecretPrompt({ ...s.secretPrompt, open: false });
  }, []);

  const cancel = useCallback(() => {
    const recordId = useAppStore.getState().secretPrompt.questionRecordId;
    cancelSecret(recordId);
    close();
  }, [close]);

  const save = async () => {
    const secret = value.trim();
    if (secret === "") {
      showToast("请输入密钥内容", "error");
      return;
    }
    setSaving(true);
    const saved = await saveSecret(prompt, secret);
    if (saved) close();
    setSaving(false);
  };

  const hosts = prompt.allowedHosts ?? [];
  return (
    <ModalFrame
      isOpen={prompt.open}
      onClose={cancel}
      size="sm"
      title={
        <span className="flex items-center gap-2">
          <KeyRound className="h-4 w-4 text-amber-500" />
          输入密钥
        </span>
      }
    >
      <div className="space-y-3 text-sm text-gray-700" data-testid="secret-input-modal">
        <div>{prompt.botName || "机器人"} 请求输入密钥</div>
        <div className="rounded-lg bg-gray-50 p-3">
          <div className="font-mono text-gray-900">{prompt.secretName}</div>
          {prompt.reason && <div className="mt-1 text-xs text-gray-500">{prompt.reason}</div>}
          {prompt.existing && <div className="mt-1 text-xs text-amber-600">已存在同名密钥，保存将更新它</div>}
        </div>
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-gray-600">密钥内容</span>
          <span className="flex items-center gap-1 rounded border border-gray-300 px-2 focus-within:border-indigo-400">
            <input
              ref={field}
              type={visible ? "text" : "password"}
              value={value}
              placeholder="粘贴或输入密钥…"
              autoComplete="off"
              spellCheck={false}
              className="min-w-0 flex-1 py-1.5 outline-none"
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !saving) void save();
              }}
            />
            <button type="button" title={visible ? "隐藏" : "显示"} className="text-gray-400" onClick={() => setVisible((v) => !v)}>
              {visible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
            </button>
          </span>
        </label>
        {hosts.length > 0 && <div className="text-xs text-gray-500">将被允许发送到：{hosts.join(", ")}</div>}
        <div className="text-xs text-gray-400">密钥只保存在本机受保护存储中，不会出现在聊天记录里。</div>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 text-gray-600 hover:bg-gray-100" onClick={cancel}>
            取消
          </button>
          <button
            type="button"
            disabled={saving}
            className="flex items-center gap-1 rounded bg-indigo-600 px-3 py-1.5 text-white hover:bg-indigo-500 disabled:opacity-60"
            onClick={() => void save()}
          >
            {saving && <Loader2 className="h-3 w-3 animate-spin" />}
            {saving ? "保存中..." : "保存"}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
