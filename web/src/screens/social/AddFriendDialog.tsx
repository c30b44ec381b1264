import { Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { UserHit } from "../../api";
import { ModalFrame } from "../../kit";
import { useAppStore } from "../../store";
import { Avatar } from "./parts";
import { SentRequestList, useSentRequests } from "./SentRequests";
import { findUser, sendFriendRequest, type SentRequest } from "./socialActions";
import { friendRequestError } from "./model";

export interface AddFriendDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

const MESSAGE_LIMIT = 100;
const SENT_BANNER_MS = 3000;

/** Finds a user by name or id and sends a friend request; the requests sent here can be taken back. */
export function AddFriendDialog({ isOpen, onClose }: AddFriendDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id ?? "");
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [hit, setHit] = useState<UserHit | null>(null);
  const [error, setError] = useState("");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [sentBanner, setSentBanner] = useState(false);
  const requests = useSentRequests(userId);
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(bannerTimer.current), []);

  const search = async () => {
    const text = query.trim();
    if (!text || searching) return;
    setHit(null);
    setError("");
    setSearching(true);
    const found = await findUser(text);
    if ("hit" in found) setHit(found.hit);
    else setError(found.error);
    setSearching(false);
  };

  const send = async () => {
    if (!hit || sending) return;
    setSending(true);
    setError("");
    const sentAt = Date.now();
    try {
      const request = await sendFriendRequest(hit, message, sentAt);
      requests.add(request);
      setHit(null);
      setQuery("");
      setMessage("");
      setSentBanner(true);
      clearTimeout(bannerTimer.current);
      bannerTimer.current = setTimeout(() => setSentBanner(false), SENT_BANNER_MS);
    } catch (e) {
      setError(friendRequestError(e instanceof Error ? e.message : ""));
    } finally {
      setSending(false);
    }
  };

  const cancel = async (request: SentRequest) => {
    setError("");
    if (!(await requests.cancel(request))) setError("取消请求失败，请重试");
  };

  return (
    <ModalFrame isOpen={isOpen} onClose={onClose} title="添加好友">
      <div className="flex gap-2">
        <input
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void search();
          }}
          placeholder="输入用户名或ID搜索"
          className="min-w-0 flex-1 rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none focus:border-[#5865F2]"
        />
        <button
          type="button"
          disabled={!query.trim() || searching}
          className="flex items-center gap-1 rounded-lg bg-[#5865F2] px-4 py-2 text-sm text-white hover:bg-[#4752C4] disabled:opacity-50"
          onClick={() => void search()}
        >
          <Search className="h-4 w-4" />
          {searching ? "搜索中..." : "搜索"}
        </button>
      </div>
      {sentBanner && <p className="mt-3 rounded-lg bg-emerald-50 px-3 py-2 text-sm text-emerald-700">好友请求已发送！</p>}
      {error && (
        <p role="alert" className="mt-3 rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </p>
      )}
      {hit && (
        <div className="mt-4 space-y-3" data-testid="user-hit">
          <div className="flex items-center gap-3 rounded-lg border border-gray-200 p-3">
            <Avatar name={hit.username} avatar={hit.avatar ?? undefined} />
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium text-gray-900">{hit.username}</p>
              <p className="truncate text-xs text-gray-500">{`ID: ${hit.id}`}</p>
            </div>
            <button
              type="button"
              disabled={sending}
              className="rounded-lg bg-emerald-600 px-4 py-1.5 text-sm text-white hover:bg-emerald-700 disabled:opacity-50"
              onClick={() => void send()}
            >
              {sending ? "发送中..." : "添加"}
            </button>
          </div>
          <label className="block text-sm text-gray-700">
            添加附言（可选）
            <textarea
              rows={2}
              maxLength={MESSAGE_LIMIT}
              value={message}
              onChange={(e) => setMessage(e.target.value.slice(0, MESSAGE_LIMIT))}
              placeholder="你好，我想添加你为好友..."
              className="mt-1 block w-full resize-none rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none focus:border-[#5865F2]"
            />
          </label>
          <p className="text-right text-xs text-gray-500" data-testid="message-counter">{`${message.length}/${MESSAGE_LIMIT}`}</p>
        </div>
      )}
      <SentRequestList sent={requests.sent} onCancel={(r) => void cancel(r)} />
    </ModalFrame>
  );
}
