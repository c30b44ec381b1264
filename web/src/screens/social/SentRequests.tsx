// The friend requests sent from the add-friend dialog: which were accepted, and taking one back.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../store";
import { Avatar } from "./parts";
import { acceptedSentRequests, cancelFriendRequest, type SentRequest } from "./socialActions";

export function useSentRequests(userId: string) {
  const [sent, setSent] = useState<SentRequest[]>([]);

  // An accepted request brings a new direct message (the real-time channel reloads the list): the sent
  // requests then ask the service which of them were accepted, as the conversation list follows it.
  const dmChannels = useAppStore((s) => s.dmChannels);
  const sentNow = useRef(sent);
  sentNow.current = sent;
  useEffect(() => {
    const waiting = sentNow.current.filter((r) => !r.accepted);
    if (!userId || waiting.length === 0) return;
    let alive = true;
    void acceptedSentRequests(userId, waiting).then((accepted) => {
      if (alive && accepted.size > 0) setSent((list) => list.map((r) => (accepted.has(r.id) ? { ...r, accepted: true } : r)));
    });
    return () => {
      alive = false;
    };
  }, [dmChannels, userId]);

  const add = (request: SentRequest) => setSent((list) => [...list, request]);

  /** False when the service kept the request. */
  const cancel = async (request: SentRequest) => {
    if (!(await cancelFriendRequest(request.id, userId))) return false;
    setSent((list) => list.filter((r) => r !== request));
    return true;
  };

  return { sent, add, cancel };
}

export function SentRequestList({ sent, onCancel }: { sent: SentRequest[]; onCancel: (request: SentRequest) => void }) {
  if (sent.length === 0) return null;
  return (
    <div className="mt-5">
      <h3 className="mb-2 text-sm font-semibold text-gray-700">已发送的请求</h3>
      <ul className="space-y-2" data-testid="sent-requests">
        {sent.map((r) => (
          <li key={`${r.id}-${r.userId}`} className="flex items-center gap-3 rounded-lg bg-gray-50 p-2">
            <Avatar name={r.username} avatar={r.avatar} size="h-8 w-8 text-sm" />
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm text-gray-900">{r.username}</p>
              <p className="truncate text-xs text-gray-500">{`ID: ${r.userId}`}</p>
            </div>
            {r.accepted ? (
              <span className="px-3 py-1 text-sm text-emerald-700">已通过</span>
            ) : (
              <button type="button" className="rounded px-3 py-1 text-sm text-gray-600 hover:bg-gray-200" onClick={() => onCancel(r)}>
                取消
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
