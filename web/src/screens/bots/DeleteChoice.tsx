import { useEffect, useState } from "react";
import { DialogActions } from "../../kit";
import { wecomAccountsOf } from "./botsActions";

export interface DeleteChoiceProps {
  choice: 0 | 1;
  onChoice: (c: 0 | 1) => void;
  agentId: string | null;
  /** Bots of other machines cannot take their agent with them. */
  allowAgent: boolean;
  busy: boolean;
  /** Why the last confirmation deleted nothing, when it says so; null otherwise. */
  notice?: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}

/** The body of both delete dialogs: bot only, or bot and its local agent. */
export function DeleteChoice({ choice, onChoice, agentId, allowAgent, busy, notice = null, onCancel, onConfirm }: DeleteChoiceProps) {
  const agentPossible = allowAgent && agentId !== null;
  // The WeCom accounts that deleting the agent switches off, named before the user confirms.
  const [wecom, setWecom] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    setWecom([]);
    if (agentPossible && agentId !== null) void wecomAccountsOf(agentId).then((names) => live && setWecom(names));
    return () => {
      live = false;
    };
  }, [agentPossible, agentId]);
  const option = (value: 0 | 1, title: string, detail: string, disabled = false, note = "") => (
    <label
      className={`flex cursor-pointer items-start gap-2 rounded-lg border p-3 ${choice === value ? "border-rose-500 bg-rose-500/10" : "border-[#3F4147]"} ${
        disabled ? "cursor-not-allowed opacity-50" : ""
      }`}
    >
      <input type="radio" name="delete-choice" className="mt-1" checked={choice === value} disabled={disabled} onChange={() => onChoice(value)} />
      <span>
        <span className="block text-sm text-white">{title}</span>
        <span className="block text-xs text-gray-400">{detail}</span>
        {note && (
          <span className="block text-xs text-yellow-300/80" data-testid="delete-wecom-note">
            {note}
          </span>
        )}
      </span>
    </label>
  );
  return (
    <div className="space-y-3" data-testid="delete-choice">
      <h3 className="text-base font-semibold text-white">删除机器人</h3>
      <p className="text-sm text-gray-400">此操作不可恢复，请选择删除方式：</p>
      {option(0, "仅删除乌玛罗机器人", "保留绑定的 OpenClaw Agent")}
      {allowAgent &&
        option(
          1,
          "删除乌玛罗机器人及绑定的 Agent",
          agentId ? `同时删除 OpenClaw Agent: ${agentId}` : "未绑定 Agent",
          !agentPossible,
          wecom.length > 0 ? `绑定该 Agent 的企业微信账号将停用：${wecom.join("、")}` : "",
        )}
      {notice && (
        <p role="alert" data-testid="delete-notice" className="break-words rounded bg-rose-500/10 p-2 text-xs text-rose-300">
          {notice}
        </p>
      )}
      <DialogActions
        tone="dark"
        className=""
        danger
        confirmText={busy ? "删除中..." : "确定删除"}
        cancelDisabled={busy}
        confirmDisabled={busy}
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    </div>
  );
}
