// The WeCom card: the form that adds an account (bound to one of this machine's bots and its agent), and
// the configured accounts with their connection states.
import { Loader2, Plus, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import type { WireBot } from "../../api";
import { maskSecret, SecretText, showToast } from "../../kit";
import { initialOf } from "../../shared";
import { BotAvatar, BotChoice, DOT, Field, input, primary, secondary, TONE_TEXT, useLater } from "./parts";
import { howToSwitchOn, statusOf, statusView, type WecomStatus } from "./status";
import {
  type Bots,
  changeWecomList,
  deleteWecomAccount,
  EMPTY_WECOM,
  linkIsUp,
  nameBots,
  type WecomAccount,
  wecomActionGate,
  wecomRecord,
  type WecomForm,
} from "./vuvuzivazaActions";

export interface WecomCardProps {
  accounts: WecomAccount[];
  setAccounts: (list: WecomAccount[]) => void;
  bots: Bots;
  statuses: Record<string, WecomStatus>;
  /** Why the last status query failed; null when it answered. */
  statusError: string | null;
  /** Why the gateway's restart-loop breaker keeps the accounts stopped and what to do; null when it does not. */
  breaker: string | null;
  loading: boolean;
  refreshStatuses: () => Promise<void>;
}

export function WecomCard({ accounts, setAccounts, bots, statuses, statusError, breaker, loading, refreshStatuses }: WecomCardProps) {
  const later = useLater();
  const botById = (id: string) => bots.local.find((b) => b.bot_id === id);
  const deviceOfBot = bots.deviceOf;

  const saved = (list: WecomAccount[]) => {
    setAccounts(list);
    showToast("已保存，正在连接企业微信…", "success");
    // A channel change restarts the gateway: while its link is down the page asks again once it is back.
    later(() => linkIsUp() && void refreshStatuses(), 1500);
  };

  // One WeCom action at a time: two saves at once would each start from the same list.
  const [busy, setBusy] = useState(false);
  const [run] = useState(() => wecomActionGate(setBusy));

  const deleteWecom = (accountId: string) =>
    run(async () => {
      const done = await deleteWecomAccount(accountId);
      if (done.list) setAccounts(done.list);
      if (done.error === null) later(() => linkIsUp() && void refreshStatuses(), 1000);
    });

  return (
    <section className="rounded-lg bg-[#2B2D31] p-5" data-testid="wecom-card">
      <h3 className="mb-3 flex items-baseline gap-2 text-base font-semibold text-white">
        企业微信<span className="text-xs font-normal text-gray-400">{`${accounts.length} 个已配置`}</span>
      </h3>
      <AddWecomAccount bots={bots.local} busy={busy} run={run} onSaved={saved} onFailed={setAccounts} />
      <div className="mb-2 flex items-center justify-between text-sm text-gray-300">
        <span>已添加的企业微信</span>
        <button
          type="button"
          title="刷新状态"
          aria-label="刷新状态"
          className="text-gray-400 hover:text-white"
          onClick={() => void refreshStatuses()}
        >
          <RefreshCw className="h-4 w-4" />
        </button>
      </div>
      {statusError &&
        (accounts.length === 0 && statusError.includes("unknown channel: wecom") ? (
          // Nothing saved, and a gateway that knows no WeCom channel: nothing has failed yet. Should the
          // runtime lack the plugin, the first save says so.
          <p data-testid="wecom-status-note" className="mb-2 break-words text-xs text-gray-500">
            企业微信频道未加载：还没有企业微信账号
          </p>
        ) : (
          <p role="alert" data-testid="wecom-status-error" className="mb-2 break-words text-xs text-red-400">
            {`连接状态查询失败：${statusError}`}
          </p>
        ))}
      {breaker && accounts.length > 0 && (
        <p role="status" data-testid="wecom-breaker" className="mb-2 break-words text-xs text-yellow-300/80">
          {breaker}
        </p>
      )}
      {loading ? (
        <Loader2 aria-label="加载中" className="h-5 w-5 animate-spin text-gray-400" />
      ) : accounts.length === 0 ? (
        <p className="text-sm text-gray-500">还没有添加企业微信，点击上方「添加」开始接入</p>
      ) : (
        <ul className="space-y-2">
          {accounts.map((a) => {
            const status = statusOf(statuses, a.accountId);
            const view = statusView(status);
            const switchOn = howToSwitchOn(status, a.accountId);
            const bot = botById(a.boundBotId);
            return (
              <li key={a.accountId} data-testid="wecom-row" className="flex flex-wrap items-center gap-3 rounded bg-[#313338] p-3 text-sm">
                <span className={`h-2.5 w-2.5 shrink-0 rounded-full ${DOT[view.tone]}`} />
                <BotAvatar bot={bot} fallback={initialOf(a.name, "企")} />
                <div className="min-w-0 flex-1">
                  <div className={`truncate font-medium ${view.tone === "green" ? "text-white" : "text-gray-300"}`}>{a.name}</div>
                  <div className="truncate text-xs text-gray-400">{bot ? bot.name || bot.bot_id : "未绑定机器人"}</div>
                  {bot && <div className="truncate text-xs text-gray-500">{deviceOfBot[bot.bot_id] ?? ""}</div>}
                  <div className="mt-1 flex flex-wrap gap-x-4 text-xs text-gray-400">
                    <span>
                      Bot ID <span className="font-mono text-gray-300">{a.botId || "—"}</span>
                    </span>
                    <span className="flex items-center gap-1">
                      Secret <SecretText value={a.secret} mask={maskSecret} label="Secret" className="text-gray-300" />
                    </span>
                  </div>
                </div>
                <span className={`shrink-0 text-xs ${TONE_TEXT[view.tone]}`} data-testid="wecom-status">
                  {view.label}
                </span>
                <button
                  type="button"
                  title="删除"
                  aria-label="删除"
                  className="shrink-0 text-gray-400 hover:text-rose-400 disabled:opacity-50"
                  disabled={busy}
                  onClick={() => void deleteWecom(a.accountId)}
                >
                  <Trash2 className="h-4 w-4" />
                </button>
                {switchOn && (
                  // A line of its own under the row, from the name's column: the status beside it leaves it no room.
                  <p data-testid="wecom-switch-on" className="-mt-1 basis-full break-words pl-[66px] text-xs text-yellow-300/80">
                    {switchOn}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {accounts.length > 0 && (
        <p className="mt-3 text-xs text-yellow-300/80">
          ⚠️ 同一个企业微信机器人（同一 BotID）同一时刻只能在一台电脑连接。如果多台电脑配置了同一个机器人，后连接的那台会挤掉先连接的那台。
        </p>
      )}
    </section>
  );
}

interface AddWecomAccountProps {
  bots: WireBot[];
  /** Whether a WeCom action of the card runs. */
  busy: boolean;
  /** Runs an action when no other does. */
  run: (action: () => Promise<void>) => Promise<boolean>;
  /** The account list with the new account was saved. */
  onSaved: (list: WecomAccount[]) => void;
  /** The save failed; the list now saved. */
  onFailed: (list: WecomAccount[]) => void;
}

/** The button that opens the form, and the form that adds (or replaces) an account by its id. */
function AddWecomAccount({ bots, busy, run, onSaved, onFailed }: AddWecomAccountProps) {
  const [form, setFormState] = useState<WecomForm | null>(null);
  // Why the last save was refused (the account and the bot it names, say): toasted, and kept in the form,
  // where the user mends it, until the form changes; a toast would be gone before a long reason is read.
  const [failure, setFailure] = useState<string | null>(null);
  const setForm = (next: WecomForm | null) => {
    setFormState(next);
    setFailure(null);
  };

  // The button is held from the click on: finding the bot's agent is a network call of its own.
  const save = () =>
    run(async () => {
      if (!form) return;
      setFailure(null);
      const record = await wecomRecord(form);
      if (!record) return;
      const done = await changeWecomList((saved) => [...saved.filter((a) => a.accountId !== record.accountId), record]);
      if (done.error === null && done.list) {
        setForm(null);
        onSaved(done.list);
        return;
      }
      // A toast says it at once; the form keeps it, where the user mends it.
      const reason = `保存失败：${nameBots(done.error ?? "", bots)}`;
      showToast(reason);
      setFailure(reason);
      if (done.list) onFailed(done.list);
    });

  return form ? (
    <div className="mb-4 space-y-3 rounded bg-[#313338] p-4">
      <Field title="账号 ID（机器路由用，仅字母/数字/下划线/连字符；建议用企业微信名字拼音）">
        <input
          className={input}
          placeholder="例如：sales、support-1"
          value={form.accountId}
          onChange={(e) => setForm({ ...form, accountId: e.target.value })}
        />
      </Field>
      <Field title="企业微信名字（用于显示）">
        <input className={input} placeholder="例如：销售客服" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field title="Bot ID">
          <input className={input} placeholder="企业微信 Bot ID" value={form.botId} onChange={(e) => setForm({ ...form, botId: e.target.value })} />
        </Field>
        <Field title="Secret">
          <input
            type="password"
            autoComplete="off"
            className={input}
            placeholder="企业微信 Secret"
            value={form.secret}
            onChange={(e) => setForm({ ...form, secret: e.target.value })}
          />
        </Field>
      </div>
      <BotChoice bots={bots} value={form.bot} onChange={(bot) => setForm({ ...form, bot })} />
      {failure && (
        <p role="alert" data-testid="wecom-save-error" className="break-words text-xs text-red-400">
          {failure}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={() => setForm(null)}>
          取消
        </button>
        <button type="button" className={primary} disabled={busy} onClick={() => void save()}>
          {busy ? "保存中…" : "保存并连接"}
        </button>
      </div>
    </div>
  ) : (
    <button type="button" className={`${primary} mb-4 flex items-center gap-1`} onClick={() => setForm({ ...EMPTY_WECOM })}>
      <Plus className="h-4 w-4" />
      添加企业微信
    </button>
  );
}
