import { useEffect, useRef, useState } from "react";
import { ModalFrame } from "../../kit";
import { useAppStore, type AppNotification } from "../../store";
import { Avatar } from "./parts";
import { localDateTime } from "./model";
import { answerFriendRequest } from "./socialActions";

export interface FriendRequestDialogProps {
  notification: AppNotification;
  onClose: () => void;
  /** Called once the answered request's notification should go. */
  onRemove: (id: AppNotification["id"]) => void;
}

/** How long the outcome of an answer stays readable before its notification goes. */
export const ANSWERED_REMOVAL_MS = 1500;

/** One friend request (or other notice) opened from the panel, with "同意" and "拒绝". */
export function FriendRequestDialog({ notification, onClose, onRemove }: FriendRequestDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState("");
  const [error, setError] = useState("");
  // The removal is owed once an answer went through, even when the dialog is gone by then.
  const later = useRef({ onClose, onRemove });
  useEffect(() => {
    later.current = { onClose, onRemove };
  }, [onClose, onRemove]);

  if (!userId) return null;
  const data = notification.data ?? {};
  const name = data.from_user_name ?? "";
  const requestId = data.request_id ?? "";
  const isRequest = notification.type === "friend_request";

  const answer = async (accept: boolean) => {
    setBusy(true);
    setError("");
    try {
      await answerFriendRequest(requestId, userId, accept);
      setResult(accept ? `已添加 ${name} 为好友` : "已拒绝好友请求");
      setTimeout(() => {
        later.current.onRemove(notification.id);
        later.current.onClose();
      }, ANSWERED_REMOVAL_MS);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "操作失败");
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalFrame isOpen onClose={onClose} title="好友请求" size="sm">
      <div className="flex flex-col items-center gap-2 text-center" data-testid="friend-request-dialog">
        <Avatar name={name} avatar={data.from_user_avatar} size="h-16 w-16 text-2xl" />
        <p className="text-base font-semibold text-gray-900">{name}</p>
        {data.from_user_id && <p className="text-xs text-gray-500">{`ID: ${data.from_user_id}`}</p>}
        <p className="text-xs text-gray-400">{localDateTime(data.created_at)}</p>
        {data.message && <p className="w-full rounded-lg bg-gray-100 px-3 py-2 text-left text-sm text-gray-700">{data.message}</p>}
        {result && <p className="text-sm text-emerald-600">{result}</p>}
        {error && (
          <p role="alert" className="text-sm text-rose-600">
            {error}
          </p>
        )}
        {isRequest && !result && (
          <div className="mt-2 flex w-full gap-2">
            <button
              type="button"
              disabled={busy}
              className="flex-1 rounded-lg bg-emerald-600 py-2 text-sm text-white hover:bg-emerald-700 disabled:opacity-50"
              onClick={() => void answer(true)}
            >
              同意
            </button>
            <button
              type="button"
              disabled={busy}
              className="flex-1 rounded-lg border border-gray-300 py-2 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50"
              onClick={() => void answer(false)}
            >
              拒绝
            </button>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
