import { Check, Copy, Pencil, RefreshCw, Trash2, X } from "lucide-react";
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import type { WireBot } from "../../api";
import { resolveMediaUrl } from "../../native";
import { agentAccountOf, boundAgent, openBotConversation, renameBot, saveBot } from "./botsActions";
import { DeleteBotDialog, ResetTokenDialog } from "./BotDetailDialogs";
import { maskToken, ModalLayer, SecretText } from "../../kit";
import { initialOf } from "../../shared";

/** The avatar choice dialog; the settings frame hands it in. */
export type AvatarPickerComponent = ComponentType<{
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatarUrl?: string | null;
  fallbackLetter?: string;
}>;

export interface BotDetailPanelProps {
  bot: WireBot;
  userId?: string;
  machineHash: string;
  /** Whether the bot's token belongs to this machine (its device is this one, or unknown). */
  canResetToken: boolean;
  onClose: () => void;
  /** The bot as changed here, for the page's list. */
  onChanged: (bot: WireBot) => void;
  onDeleted: (botId: string) => void;
  onSaved: () => void;
  /** The token changed: this machine's identity file must carry the new one. */
  onTokenReset: () => void;
  AvatarPicker: AvatarPickerComponent;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-[#3F4147] py-2 text-sm">
      <span className="shrink-0 text-gray-400">{label}</span>
      <span className="flex min-w-0 items-center gap-2 text-gray-200">{children}</span>
    </div>
  );
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [done, setDone] = useState(false);
  return (
    <button
      type="button"
      aria-label={label}
      className="rounded p-0.5 text-gray-400 hover:text-gray-200"
      onClick={() =>
        navigator.clipboard
          .writeText(text)
          .then(() => {
            setDone(true);
            setTimeout(() => setDone(false), 1500);
          })
          .catch(() => undefined)
      }
    >
      {done ? <Check className="h-3.5 w-3.5 text-green-500" /> : <Copy className="h-3.5 w-3.5" />}
    </button>
  );
}

export function BotDetailPanel({
  bot,
  userId,
  machineHash,
  canResetToken,
  onClose,
  onChanged,
  onDeleted,
  onSaved,
  onTokenReset,
  AvatarPicker,
}: BotDetailPanelProps) {
  const [name, setName] = useState(bot.name ?? "");
  const [avatar, setAvatar] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  // The agent bound to the bot on this machine, looked up before the delete dialog opens.
  const [deleting, setDeleting] = useState<{ agentId: string | null } | null>(null);

  const rename = async () => {
    const text = name.trim();
    if (name === (bot.name ?? "") || text === "") return;
    // On a failure the heading keeps the typed name; "保存更改" offers another try.
    const answered = await renameBot(bot.bot_id, text);
    if (answered === null) return;
    if (answered) onChanged({ ...bot, name: answered });
    setDirty(false);
  };

  const save = async () => {
    const outcome = await saveBot(bot, name, avatar);
    if ("error" in outcome) {
      setError(outcome.error);
      return;
    }
    onChanged(outcome.bot);
    setDirty(false);
    setAvatar(null);
    onClose();
    onSaved();
  };

  const askDelete = async () => setDeleting({ agentId: await boundAgent(bot.bot_id, machineHash) });

  const shownAvatar = avatar ?? (bot.avatar_url ? resolveMediaUrl(bot.avatar_url) : null);
  return (
    <ModalLayer layer="panel" shade="bg-black/60" className="p-6" testId="bot-detail" onBackdrop={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        className="relative max-h-[90vh] w-full max-w-[30rem] overflow-y-auto rounded-lg bg-[#2B2D31] p-6 text-gray-200 shadow-2xl"
      >
        <button type="button" aria-label="关闭" className="absolute right-3 top-3 text-gray-400 hover:text-white" onClick={onClose}>
          <X className="h-5 w-5" />
        </button>
        <div className="mb-4 flex items-center gap-4">
          <button
            type="button"
            title="更换头像"
            className="flex h-16 w-16 shrink-0 items-center justify-center overflow-hidden rounded-full bg-[#5865F2] text-2xl text-white"
            onClick={() => setPickerOpen(true)}
          >
            {shownAvatar ? <img src={shownAvatar} alt="" className="h-full w-full object-cover" /> : initialOf(bot.name, "B")}
          </button>
          <BotName
            name={name}
            onName={(text) => {
              setName(text);
              setDirty(true);
            }}
            onDone={() => void rename()}
          />
        </div>
        <BotFacts bot={bot} />
        <div className="mt-4 flex flex-wrap gap-2">
          {canResetToken && (
            <button
              type="button"
              className="flex items-center gap-1 rounded bg-[#404249] px-3 py-1.5 text-sm hover:bg-[#4E5058]"
              onClick={() => setResetOpen(true)}
            >
              <RefreshCw className="h-4 w-4" />
              重置Token
            </button>
          )}
          <button
            type="button"
            className="rounded bg-[#5865F2] px-3 py-1.5 text-sm text-white hover:bg-[#4752C4]"
            onClick={() => void openBotConversation(userId, bot, true).then((opened) => opened && onClose())}
          >
            发送私信
          </button>
          <button
            type="button"
            className="flex items-center gap-1 rounded bg-rose-600 px-3 py-1.5 text-sm text-white hover:bg-rose-700"
            onClick={() => void askDelete()}
          >
            <Trash2 className="h-4 w-4" />
            删除机器人
          </button>
        </div>
        {error && (
          <p role="alert" className="mt-3 text-sm text-rose-400">
            {error}
          </p>
        )}
        {dirty && (
          <button type="button" className="mt-3 w-full rounded bg-green-600 py-2 text-sm text-white hover:bg-green-700" onClick={() => void save()}>
            保存更改
          </button>
        )}
      </div>
      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          setAvatar(url);
          setDirty(true);
          setPickerOpen(false);
        }}
        currentAvatarUrl={bot.avatar_url}
        fallbackLetter={initialOf(bot.name, "B")}
      />
      {resetOpen && (
        <ResetTokenDialog
          bot={bot}
          onReset={(token) => {
            onChanged({ ...bot, token });
            onTokenReset();
          }}
          onClose={() => setResetOpen(false)}
        />
      )}
      {deleting && (
        <DeleteBotDialog
          botId={bot.bot_id}
          agentId={deleting.agentId}
          userId={userId}
          onDeleted={() => onDeleted(bot.bot_id)}
          onClose={() => setDeleting(null)}
        />
      )}
    </ModalLayer>
  );
}

interface BotNameProps {
  name: string;
  onName: (name: string) => void;
  /** The field was left (or Enter pressed): the typed name is to be kept. */
  onDone: () => void;
}

/** The panel's heading: the bot's name, and a field for it once the pencil is pressed. */
function BotName({ name, onName, onDone }: BotNameProps) {
  const [editing, setEditing] = useState(false);
  if (editing)
    return (
      <input
        autoFocus
        aria-label="机器人名称"
        className="min-w-0 flex-1 rounded bg-[#1E1F22] px-2 py-1 text-lg text-white"
        value={name}
        onChange={(e) => onName(e.target.value)}
        onBlur={() => {
          setEditing(false);
          onDone();
        }}
        onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      />
    );
  return (
    <h3 className="flex min-w-0 items-center gap-2 text-lg font-semibold text-white">
      <span className="truncate">{name || "未命名"}</span>
      <button type="button" aria-label="编辑名称" className="text-gray-400 hover:text-white" onClick={() => setEditing(true)}>
        <Pencil className="h-4 w-4" />
      </button>
    </h3>
  );
}

/** The bot's id, state, bound agent account (looked up here), creation time and token. */
function BotFacts({ bot }: { bot: WireBot }) {
  // Undefined while looked up, null when the bot has none.
  const [agent, setAgent] = useState<{ id: string; name: string } | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void agentAccountOf(bot.bot_id).then((account) => live && setAgent(account));
    return () => {
      live = false;
    };
  }, [bot.bot_id]);

  const active = bot.status === "active";
  return (
    <>
      <Row label="机器人ID">
        <span className="font-mono">{bot.bot_id}</span>
        <CopyButton text={bot.bot_id} label="复制机器人ID" />
      </Row>
      <Row label="状态">
        <span className={`h-2 w-2 rounded-full ${active ? "bg-green-500" : "bg-gray-500"}`} />
        {active ? "活跃" : bot.status || "离线"}
      </Row>
      <Row label="Agent Account">
        {agent ? (
          <>
            <span className="rounded bg-indigo-600 px-1.5 text-xs text-white">openclaw</span>
            <span>{agent.name}</span>
          </>
        ) : agent === null ? (
          "未绑定"
        ) : (
          "…"
        )}
      </Row>
      <Row label="创建时间">{bot.create_time ? new Date(bot.create_time).toLocaleString("zh-CN") : "—"}</Row>
      <Row label="Token">
        <SecretText value={bot.token ?? ""} mask={maskToken} label="Token" />
      </Row>
    </>
  );
}
