import { Copy, Cpu, MessageSquare, RotateCcw, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { WireBot } from "../../api";
import { LAYER } from "../../kit";
import { resolveMediaUrl } from "../../native";
import { agentForModelSwitch, boundAgent, deleteBotAndAgent, openBotConversation, refreshBotIds, resetBotAgent } from "./botsActions";
import { DeleteChoice } from "./DeleteChoice";
import { SwitchModelDialog } from "./SwitchModelDialog";
import { initialOf } from "../../shared";

export interface BotContextMenuProps {
  x: number;
  y: number;
  bot: WireBot;
  isCurrent: boolean;
  userId?: string;
  onClose: () => void;
}

function Entry({
  icon,
  children,
  onClick,
  disabled,
  danger,
  tag,
}: {
  icon: ReactNode;
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  tag?: string;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50 ${
        danger ? "text-rose-400 hover:bg-rose-500 hover:text-white" : "text-gray-200 hover:bg-[#5865F2]"
      }`}
      onClick={onClick}
    >
      {icon}
      <span className="flex-1">{children}</span>
      {tag && <span className="rounded bg-gray-600 px-1 text-[10px] text-gray-200">{tag}</span>}
    </button>
  );
}

export function BotContextMenu({ x, y, bot, isCurrent, userId, onClose }: BotContextMenuProps) {
  const left = Math.min(x, window.innerWidth - 200);
  const top = Math.min(y, window.innerHeight - 260);
  const [modelAgent, setModelAgent] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<{ agentId: string | null; choice: 0 | 1; notice?: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (deleting || modelAgent) return;
      if (menu.current && !menu.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !modelAgent) onClose();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [deleting, modelAgent, onClose]);

  // The delete panel grows with what it says (the WeCom accounts, why nothing was deleted), and the window may
  // shrink under it: it is moved as far as it takes for its buttons to stay in the window.
  const [panelAt, setPanelAt] = useState({ left: Math.min(left + 210, window.innerWidth - 340), top });
  useLayoutEffect(() => {
    const el = panel.current;
    if (!deleting || !el) return;
    const place = () =>
      setPanelAt({
        left: Math.max(8, Math.min(Math.min(x, window.innerWidth - 200) + 210, window.innerWidth - 340)),
        top: Math.max(8, Math.min(y, window.innerHeight - 260, window.innerHeight - el.offsetHeight - 8)),
      });
    place();
    window.addEventListener("resize", place);
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    watch?.observe(el);
    return () => {
      window.removeEventListener("resize", place);
      watch?.disconnect();
    };
  }, [deleting, x, y]);

  const switchModel = async () => {
    const agent = await agentForModelSwitch(bot.bot_id);
    if (agent) setModelAgent(agent);
    else onClose();
  };

  const resetAgent = async () => {
    await resetBotAgent(bot.bot_id, userId);
    onClose();
  };

  const askDelete = async () => {
    setDeleting({ agentId: await boundAgent(bot.bot_id), choice: 0 });
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    setBusy(true);
    const agent = deleting.choice === 1 && isCurrent ? deleting.agentId : null;
    const done = await deleteBotAndAgent(bot.bot_id, agent, userId);
    if (!done.deleted && done.notice) {
      // Nothing was deleted: the panel stays to say why.
      setDeleting({ ...deleting, notice: done.notice });
      setBusy(false);
      return;
    }
    if (userId) await refreshBotIds(userId);
    setBusy(false);
    onClose();
  };

  if (modelAgent) return <SwitchModelDialog agentId={modelAgent} onClose={onClose} onSaved={() => undefined} />;

  const avatar = bot.avatar_url ? resolveMediaUrl(bot.avatar_url) : null;
  if (deleting) {
    return (
      <div
        ref={panel}
        className={`fixed ${LAYER.dialog} max-h-[calc(100vh-16px)] w-[330px] overflow-y-auto rounded-lg bg-[#2B2D31] p-4 shadow-2xl`}
        style={panelAt}
      >
        <DeleteChoice
          choice={deleting.choice}
          onChoice={(choice) => setDeleting({ agentId: deleting.agentId, choice })}
          agentId={deleting.agentId}
          allowAgent={isCurrent}
          busy={busy}
          notice={deleting.notice ?? null}
          onCancel={() => setDeleting(null)}
          onConfirm={() => void confirmDelete()}
        />
      </div>
    );
  }
  return (
    <div
      ref={menu}
      role="menu"
      data-testid="bot-context-menu"
      className={`fixed ${LAYER.dialog} w-[190px] rounded-lg bg-[#111214] p-1.5 shadow-2xl`}
      style={{ left, top }}
    >
      <div className="mb-1 flex items-center gap-2 border-b border-[#3F4147] px-2 pb-2">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-[#5865F2] text-sm text-white">
          {avatar ? <img src={avatar} alt="" className="h-full w-full object-cover" /> : initialOf(bot.name, "B")}
        </span>
        <span className="min-w-0">
          <span className="block truncate text-sm text-white">{bot.name || "未命名"}</span>
          <span className="block truncate text-xs text-gray-400">{bot.bot_id}</span>
        </span>
      </div>
      <Entry
        icon={<Copy className="h-4 w-4" />}
        onClick={() => {
          navigator.clipboard.writeText(bot.bot_id).catch(() => undefined);
          onClose();
        }}
      >
        复制ID
      </Entry>
      <Entry icon={<MessageSquare className="h-4 w-4" />} onClick={() => void openBotConversation(userId, bot, false).then(onClose)}>
        发送私信
      </Entry>
      <Entry icon={<Cpu className="h-4 w-4" />} disabled={!isCurrent} tag={isCurrent ? undefined : "其他设备"} onClick={() => void switchModel()}>
        切换模型
      </Entry>
      <Entry
        icon={<RotateCcw className="h-4 w-4" />}
        disabled={!isCurrent}
        tag={isCurrent ? undefined : "其他设备"}
        onClick={() => void resetAgent()}
      >
        恢复初始化
      </Entry>
      <Entry icon={<Trash2 className="h-4 w-4" />} danger onClick={() => void askDelete()}>
        删除机器人
      </Entry>
    </div>
  );
}
