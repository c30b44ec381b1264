import { Bell, UserPlus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useAppStore, type AppNotification } from "../../store";
import { Avatar } from "./parts";
import { FriendRequestDialog } from "./FriendRequestDialog";
import { localDateTime } from "./model";
import { clearNotifications, dropNotification } from "./socialActions";
import { unreadBadge } from "../../shared";
import { LAYER } from "../../kit";

function Badge({ count }: { count: number }) {
  const text = unreadBadge(count);
  if (!text) return null;
  return (
    <span data-testid="unread-badge" className="rounded-full bg-red-500 px-1.5 text-[11px] font-semibold leading-4 text-white">
      {text}
    </span>
  );
}

/** The header's bell: the unread count, and the drop-down of notifications on a click. */
export function NotificationBell() {
  const unread = useAppStore((s) => s.notifications.filter((n) => !n.isRead).length);
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);

  // A press outside the bell and its panel closes the panel; the request dialog is drawn inside it.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: Event) => {
      if (wrapper.current && !wrapper.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);

  const text = unreadBadge(unread);
  return (
    <div ref={wrapper} className="relative" data-testid="notification-bell">
      <button
        type="button"
        title="通知"
        aria-expanded={open}
        className="relative rounded p-1 text-gray-400 hover:text-gray-200"
        onClick={() => setOpen((v) => !v)}
      >
        <Bell className="h-5 w-5" />
        {text && (
          <span
            data-testid="bell-badge"
            className="absolute -right-1.5 -top-1 min-w-[18px] rounded-full bg-red-500 px-1 text-center text-[10px] font-semibold leading-4 text-white"
          >
            {text}
          </span>
        )}
      </button>
      {open && <NotificationPanel onClose={() => setOpen(false)} />}
    </div>
  );
}

export interface NotificationPanelProps {
  onClose: () => void;
}

/** The notification drop-down: mark all read, clear, remove one, open one. */
export function NotificationPanel({ onClose }: NotificationPanelProps) {
  const notifications = useAppStore((s) => s.notifications);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const [opened, setOpened] = useState<AppNotification | null>(null);
  const unread = notifications.filter((n) => !n.isRead).length;

  const remove = (id: AppNotification["id"]) => {
    dropNotification(userId, id);
  };

  const clearAll = async () => {
    await clearNotifications(userId);
  };

  return (
    <div
      data-testid="notification-panel"
      className={`absolute right-0 top-full ${LAYER.screen} mt-2 flex max-h-[70vh] w-[420px] flex-col rounded-lg border border-[#1F2023] bg-[#2B2D31] shadow-2xl`}
    >
      <div className="flex items-center gap-2 border-b border-[#3F4147] px-4 py-3">
        <h3 className="text-sm font-semibold text-white">通知</h3>
        <Badge count={unread} />
        <div className="ml-auto flex items-center gap-3 text-xs">
          {unread > 0 && (
            <button type="button" className="text-[#00A8FC] hover:underline" onClick={() => useAppStore.getState().markAllNotificationsAsRead()}>
              全部已读
            </button>
          )}
          {notifications.length > 0 && (
            <button type="button" className="text-gray-400 hover:text-rose-400" onClick={() => void clearAll()}>
              清空
            </button>
          )}
          <button type="button" aria-label="关闭" className="text-gray-400 hover:text-white" onClick={onClose}>
            <X className="h-4 w-4" />
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {notifications.length === 0 ? (
          <p className="py-10 text-center text-sm text-gray-400">暂无通知</p>
        ) : (
          <ul className="space-y-1.5">
            {notifications.map((n) => (
              <NotificationEntry key={n.id} notification={n} onOpen={() => setOpened(n)} onRemove={() => remove(n.id)} />
            ))}
          </ul>
        )}
      </div>
      {opened && (
        <FriendRequestDialog notification={opened} onClose={() => setOpened(null)} onRemove={(id) => useAppStore.getState().removeNotification(id)} />
      )}
    </div>
  );
}

function NotificationEntry({ notification: n, onOpen, onRemove }: { notification: AppNotification; onOpen: () => void; onRemove: () => void }) {
  const isRequest = n.type === "friend_request";
  const data = n.data ?? {};
  const title = isRequest ? (data.from_user_name ?? "") : "系统通知";
  const body = data.message || (isRequest ? "请求添加你为好友" : "系统通知");
  return (
    <li
      data-notification={String(n.id)}
      data-read={n.isRead ? "true" : "false"}
      className={`group relative flex cursor-pointer gap-3 rounded-lg p-3 hover:bg-[#35373C] ${
        n.isRead ? "opacity-60" : "border border-[#5865F2]/60 bg-[#313338]"
      }`}
      onClick={onOpen}
    >
      {isRequest ? (
        <span className="relative">
          <Avatar name={title} avatar={data.from_user_avatar} />
          <span className="absolute -bottom-1 -right-1 rounded-full bg-emerald-600 p-0.5 text-white">
            <UserPlus className="h-3 w-3" />
          </span>
        </span>
      ) : (
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-gray-600 font-semibold text-white">?</span>
      )}
      <div className="min-w-0 flex-1 pr-5">
        <p className="truncate text-sm font-medium text-white">{title}</p>
        <p className="truncate text-sm text-gray-300">{body}</p>
        <p className="mt-0.5 text-xs text-gray-500">{localDateTime(n.createdAt)}</p>
      </div>
      <button
        type="button"
        aria-label="删除通知"
        className="absolute right-2 top-2 rounded p-0.5 text-gray-500 hover:bg-[#404249] hover:text-white"
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
      >
        <X className="h-3.5 w-3.5" />
      </button>
    </li>
  );
}
