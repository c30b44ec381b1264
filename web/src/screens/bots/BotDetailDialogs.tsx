// The bot panel's two confirmations: a new token for the bot, and deleting it (with its agent, if chosen).
import { useState } from "react";
import type { WireBot } from "../../api";
import { DialogActions, ModalLayer } from "../../kit";
import { deleteBotAndAgent, resetToken } from "./botsActions";
import { DeleteChoice } from "./DeleteChoice";

interface ResetTokenDialogProps {
  bot: WireBot;
  /** The service answered with the bot's new token. */
  onReset: (token: string) => void;
  onClose: () => void;
}

/** Asks before the bot's token is replaced, and replaces it. */
export function ResetTokenDialog({ bot, onReset, onClose }: ResetTokenDialogProps) {
  const [busy, setBusy] = useState(false);
  const reset = async () => {
    setBusy(true);
    const token = await resetToken(bot.bot_id);
    if (token !== null) onReset(token);
    setBusy(false);
    onClose();
  };
  return (
    <ModalLayer onBackdrop={() => !busy && onClose()}>
      <div role="dialog" aria-modal="true" className="relative w-full max-w-[24rem] rounded-lg bg-[#313338] p-5">
        <h3 className="mb-2 text-base font-semibold text-white">重置 Token</h3>
        <p className="text-sm text-gray-300">{`重置后，${bot.name} 的旧 Token 将立即失效， 机器人需要用新 Token 才能发消息。绑定的 OpenClaw Agent 不受影响。`}</p>
        <p className="mt-2 text-sm text-gray-300">确定要重置吗？</p>
        <DialogActions
          tone="dark"
          danger
          confirmText={busy ? "重置中..." : "确定重置"}
          cancelDisabled={busy}
          confirmDisabled={busy}
          onCancel={onClose}
          onConfirm={() => void reset()}
        />
      </div>
    </ModalLayer>
  );
}

interface DeleteBotDialogProps {
  botId: string;
  /** The agent bound to the bot on this machine, which the user may delete with it; null when none. */
  agentId: string | null;
  userId?: string;
  onDeleted: () => void;
  onClose: () => void;
}

/** Deletes the bot, and its bound agent when the user chooses so. */
export function DeleteBotDialog({ botId, agentId, userId, onDeleted, onClose }: DeleteBotDialogProps) {
  const [choice, setChoice] = useState<0 | 1>(0);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    const done = await deleteBotAndAgent(botId, choice === 1 ? agentId : null, userId);
    setBusy(false);
    // Nothing was deleted, for a reason the user can act on: the dialog stays to say it.
    if (!done.deleted && done.notice) {
      setNotice(done.notice);
      return;
    }
    onClose();
    if (done.deleted) onDeleted();
  };
  return (
    <ModalLayer onBackdrop={onClose}>
      <div role="dialog" aria-modal="true" className="relative w-full max-w-[26rem] rounded-lg bg-[#313338] p-5">
        <DeleteChoice
          choice={choice}
          onChoice={(c) => {
            setChoice(c);
            setNotice(null);
          }}
          agentId={agentId}
          allowAgent
          busy={busy}
          notice={notice}
          onCancel={onClose}
          onConfirm={() => void confirm()}
        />
      </div>
    </ModalLayer>
  );
}
