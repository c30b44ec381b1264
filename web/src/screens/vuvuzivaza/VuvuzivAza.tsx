import { Bot, Check, Copy, Loader2, Plus, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { apiClient, type MpAccountCreated, type WireBot } from "../../api";
import { maskSecret, PageHeading, SecretText, Select, showToast } from "../../kit";
import { getMachineHash, resolveMediaUrl } from "../../native";
import { useAppStore } from "../../store";
import { BrowserBridgePanel } from "./BrowserBridgePanel";
import { isValidAccountId, readWecomStatuses, statusView, UNKNOWN_STATUS, type WecomStatus } from "./status";
import { errorText, initialOf } from "../../shared";

export interface WecomAccount {
  accountId: string;
  name: string;
  botId: string;
  secret: string;
  boundBotId: string;
  boundAgentId: string;
}

interface MpAccount {
  slug: string;
  name?: string;
  status?: string;
  appid?: string;
  bot_id?: string;
  callback_url?: string;
}

const DOT: Record<string, string> = { green: "bg-green-500", yellow: "bg-yellow-400", grey: "bg-gray-500" };
const TONE_TEXT: Record<string, string> = { green: "text-green-400", yellow: "text-yellow-300", grey: "text-gray-400" };
const input = "w-full rounded bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder:text-gray-400";
const label = "mb-1 block text-xs text-gray-400";

function BotAvatar({ bot, fallback }: { bot?: WireBot; fallback: ReactNode }) {
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-[#5865F2] text-sm text-white">
      {bot?.avatar_url ? <img src={resolveMediaUrl(bot.avatar_url)} alt="" className="h-full w-full object-cover" /> : fallback}
    </span>
  );
}

function BotChoice({ bots, value, onChange }: { bots: WireBot[]; value: string; onChange: (id: string) => void }) {
  const chosen = bots.find((b) => b.bot_id === value);
  return (
    <label className="block">
      <span className={label}>绑定乌玛罗机器人（作为大脑）</span>
      <span className="flex items-center gap-2">
        <BotAvatar bot={chosen} fallback={<Bot className="h-4 w-4" />} />
        <Select aria-label="绑定乌玛罗机器人" className={input} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">选择机器人…</option>
          {bots.map((b) => (
            <option key={b.bot_id} value={b.bot_id}>
              {b.name || b.bot_id}
            </option>
          ))}
        </Select>
      </span>
    </label>
  );
}

function Field({ title, children }: { title: string; children: ReactNode }) {
  return (
    <label className="block">
      <span className={label}>{title}</span>
      {children}
    </label>
  );
}

const EMPTY_WECOM = { accountId: "", name: "", botId: "", secret: "", bot: "" };
const EMPTY_MP = { name: "", appid: "", appSecret: "", token: "", aesKey: "", bot: "" };

export function VuvuzivAza({ userId: given }: { userId?: string }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const userId = given || serverUser?.id || "";
  const [accounts, setAccounts] = useState<WecomAccount[]>([]);
  const [localBots, setLocalBots] = useState<WireBot[]>([]);
  const [deviceOfBot, setDeviceOfBot] = useState<Record<string, string>>({});
  const [statuses, setStatuses] = useState<Record<string, WecomStatus>>({});
  const [mpAccounts, setMpAccounts] = useState<MpAccount[]>([]);
  const [mpResult, setMpResult] = useState<MpAccountCreated | null>(null);
  const [wecomForm, setWecomForm] = useState<typeof EMPTY_WECOM | null>(null);
  const [mpForm, setMpForm] = useState<typeof EMPTY_MP | null>(null);
  const [loading, setLoading] = useState(false);
  const [savingWecom, setSavingWecom] = useState(false);
  const [savingMp, setSavingMp] = useState(false);
  const [copiedKey, setCopiedKey] = useState("");
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (fn: () => void, ms: number) => timers.current.push(setTimeout(fn, ms));

  const refreshStatuses = useCallback(async () => {
    try {
      setStatuses(readWecomStatuses(await apiClient.getWecomStatus()));
    } catch (e) {
      console.warn("[VuvuzivAza] status query failed:", e);
    }
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      setLoading(true);
      try {
        const hash = await getMachineHash();
        const [list, answer] = await Promise.all([apiClient.getWecomAccounts(), apiClient.getBots(userId)]);
        if (!live) return;
        setAccounts(Array.isArray(list) ? (list as WecomAccount[]) : []);
        const devices = Array.isArray(answer?.devices) ? answer.devices : [];
        const here = devices.find((d) => d.device_id === hash);
        setLocalBots(Array.isArray(here?.bots) ? here.bots : []);
        const names: Record<string, string> = {};
        for (const d of devices) for (const b of Array.isArray(d.bots) ? d.bots : []) names[b.bot_id] = d.device_name || "其他设备";
        setDeviceOfBot(names);
      } catch (e) {
        console.error("[VuvuzivAza] load failed:", e);
      }
      try {
        const mp = await apiClient.getMpAccounts(userId);
        if (live) setMpAccounts(Array.isArray(mp) ? (mp as MpAccount[]) : []);
      } catch (e) {
        console.warn("[VuvuzivAza] load mp accounts failed（后端 API 可能未就绪）:", e);
        if (live) setMpAccounts([]);
      }
      if (!live) return;
      setLoading(false);
      await refreshStatuses();
    })();
    return () => {
      live = false;
    };
  }, [userId, refreshStatuses]);

  const copy = async (key: string, value: string) => {
    try {
      await navigator.clipboard.writeText(value);
      setCopiedKey(key);
      later(() => setCopiedKey((k) => (k === key ? "" : k)), 1500);
    } catch {
      showToast("复制失败，请手动复制");
    }
  };

  const copyButton = (k: string, value: string, title = "复制") => (
    <button type="button" title={title} aria-label={title} className="shrink-0 text-gray-400 hover:text-white" onClick={() => void copy(k, value)}>
      {copiedKey === k ? <Check className="h-4 w-4 text-green-500" /> : <Copy className="h-4 w-4" />}
    </button>
  );

  const saveWecom = async () => {
    if (!wecomForm) return;
    const accountId = wecomForm.accountId.trim();
    const name = wecomForm.name.trim();
    const botId = wecomForm.botId.trim();
    const secret = wecomForm.secret.trim();
    if (!accountId) return showToast("请填写账号 ID");
    if (!isValidAccountId(accountId)) return showToast("账号 ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64");
    if (!name) return showToast("请填写企业微信名字");
    if (!botId || !secret) return showToast("请填写 Bot ID 和 Secret");
    if (!wecomForm.bot) return showToast("请选择要绑定的乌玛罗机器人");
    let agentId = "";
    try {
      const b = await apiClient.getBotAgentBinding(wecomForm.bot);
      if (b?.bound && b.agent_id) agentId = b.agent_id;
    } catch {
      // counted as unbound
    }
    if (!agentId) return showToast("选中的机器人还未绑定 AI 大脑，请先在「我的机器人」里完成绑定");
    setSavingWecom(true);
    const record: WecomAccount = { accountId, name, botId, secret, boundBotId: wecomForm.bot, boundAgentId: agentId };
    const list = [...accounts.filter((a) => a.accountId !== accountId), record];
    try {
      await apiClient.saveWecomAccounts(list);
      setAccounts(list);
      setWecomForm(null);
      showToast("已保存，正在连接企业微信…", "success");
      later(() => void refreshStatuses(), 1500);
    } catch (e) {
      showToast(`保存失败：${errorText(e)}`);
    } finally {
      setSavingWecom(false);
    }
  };

  const deleteWecom = async (accountId: string) => {
    const list = accounts.filter((a) => a.accountId !== accountId);
    try {
      await apiClient.saveWecomAccounts(list);
      setAccounts(list);
      showToast("已删除", "success");
      later(() => void refreshStatuses(), 1000);
    } catch (e) {
      showToast(`删除失败：${errorText(e)}`);
    }
  };

  const saveMp = async () => {
    if (!mpForm) return;
    const name = mpForm.name.trim();
    const appid = mpForm.appid.trim();
    const appSecret = mpForm.appSecret.trim();
    if (!name) return showToast("请填写公众号名字");
    if (!appid) return showToast("请填写 AppID");
    if (!appSecret) return showToast("请填写 AppSecret");
    if (!mpForm.bot) return showToast("请选择要绑定的乌玛罗机器人");
    setSavingMp(true);
    try {
      const answer = await apiClient.createMpAccount({
        uid: userId,
        name,
        appid,
        app_secret: appSecret,
        token: mpForm.token.trim(),
        encoding_aes_key: mpForm.aesKey.trim(),
        bot_id: mpForm.bot,
      });
      setMpResult(answer);
      setMpForm(null);
      try {
        setMpAccounts((await apiClient.getMpAccounts(userId)) as MpAccount[]);
      } catch {
        // the list shows what it had
      }
      showToast("公众号已保存", "success");
    } catch (e) {
      showToast(`保存失败：${errorText(e)}`);
    } finally {
      setSavingMp(false);
    }
  };

  const deleteMp = async (slug: string) => {
    try {
      await apiClient.deleteMpAccount(slug);
      setMpAccounts((list) => list.filter((a) => a.slug !== slug));
      showToast("已删除", "success");
    } catch (e) {
      showToast(`删除失败：${errorText(e)}`);
    }
  };

  const botById = (id: string) => localBots.find((b) => b.bot_id === id);
  const primary = "rounded bg-[#5865F2] px-4 py-2 text-sm text-white hover:bg-[#4752C4] disabled:opacity-50";
  const secondary = "rounded bg-[#404249] px-4 py-2 text-sm text-white hover:bg-[#4E5058]";

  return (
    <div className="space-y-6" data-testid="vuvuzivaza">
      <PageHeading title="vuda" subtitle="把企业微信智能机器人接到你的乌玛罗机器人，员工在企业微信里即可直接对话。" />

      <section className="rounded-lg bg-[#2B2D31] p-5" data-testid="wecom-card">
        <h3 className="mb-3 flex items-baseline gap-2 text-base font-semibold text-white">
          企业微信<span className="text-xs font-normal text-gray-400">{`${accounts.length} 个已配置`}</span>
        </h3>
        {wecomForm ? (
          <div className="mb-4 space-y-3 rounded bg-[#313338] p-4">
            <Field title="账号 ID（机器路由用，仅字母/数字/下划线/连字符；建议用企业微信名字拼音）">
              <input className={input} placeholder="例如：sales、support-1" value={wecomForm.accountId} onChange={(e) => setWecomForm({ ...wecomForm, accountId: e.target.value })} />
            </Field>
            <Field title="企业微信名字（用于显示）">
              <input className={input} placeholder="例如：销售客服" value={wecomForm.name} onChange={(e) => setWecomForm({ ...wecomForm, name: e.target.value })} />
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field title="Bot ID">
                <input className={input} placeholder="企业微信 Bot ID" value={wecomForm.botId} onChange={(e) => setWecomForm({ ...wecomForm, botId: e.target.value })} />
              </Field>
              <Field title="Secret">
                <input
                  type="password"
                  autoComplete="off"
                  className={input}
                  placeholder="企业微信 Secret"
                  value={wecomForm.secret}
                  onChange={(e) => setWecomForm({ ...wecomForm, secret: e.target.value })}
                />
              </Field>
            </div>
            <BotChoice bots={localBots} value={wecomForm.bot} onChange={(bot) => setWecomForm({ ...wecomForm, bot })} />
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} onClick={() => setWecomForm(null)}>
                取消
              </button>
              <button type="button" className={primary} disabled={savingWecom} onClick={() => void saveWecom()}>
                {savingWecom ? "保存中…" : "保存并连接"}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className={`${primary} mb-4 flex items-center gap-1`} onClick={() => setWecomForm({ ...EMPTY_WECOM })}>
            <Plus className="h-4 w-4" />
            添加企业微信
          </button>
        )}
        <div className="mb-2 flex items-center justify-between text-sm text-gray-300">
          <span>已添加的企业微信</span>
          <button type="button" title="刷新状态" aria-label="刷新状态" className="text-gray-400 hover:text-white" onClick={() => void refreshStatuses()}>
            <RefreshCw className="h-4 w-4" />
          </button>
        </div>
        {loading ? (
          <Loader2 aria-label="加载中" className="h-5 w-5 animate-spin text-gray-400" />
        ) : accounts.length === 0 ? (
          <p className="text-sm text-gray-500">还没有添加企业微信，点击上方「添加」开始接入</p>
        ) : (
          <ul className="space-y-2">
            {accounts.map((a) => {
              const view = statusView(statuses[a.accountId] ?? UNKNOWN_STATUS);
              const bot = botById(a.boundBotId);
              return (
                <li key={a.accountId} data-testid="wecom-row" className="flex items-center gap-3 rounded bg-[#313338] p-3 text-sm">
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
                  <button type="button" title="删除" aria-label="删除" className="shrink-0 text-gray-400 hover:text-rose-400" onClick={() => void deleteWecom(a.accountId)}>
                    <Trash2 className="h-4 w-4" />
                  </button>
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

      <section className="rounded-lg bg-[#2B2D31] p-5" data-testid="mp-card">
        <h3 className="mb-3 flex items-baseline gap-2 text-base font-semibold text-white">
          企业公众号<span className="text-xs font-normal text-gray-400">{`${mpAccounts.length} 个已配置`}</span>
        </h3>
        {mpResult ? (
          <div className="mb-4 space-y-2 rounded bg-[#313338] p-4 text-sm" data-testid="mp-result">
            <p className="font-medium text-green-400">配置完成，请到公众号后台提交服务器配置</p>
            <p className="text-gray-400">把这 3 个值填到公众号后台「设置与开发 → 基本配置 → 服务器配置」，然后提交（先保存，再填地址，顺序不能反）：</p>
            {(
              [
                ["url", "URL（服务器地址）", mpResult.callback_url],
                ["token", "Token", mpResult.token],
                ["aes", "EncodingAESKey", mpResult.encoding_aes_key],
              ] as const
            ).map(([k, title, value]) => (
              <div key={k}>
                <div className={label}>{title}</div>
                <div className="flex items-center gap-2 rounded bg-[#1E1F22] px-3 py-2">
                  <span className="min-w-0 flex-1 break-all font-mono text-gray-200">{value ?? ""}</span>
                  {copyButton(k, String(value ?? ""))}
                </div>
              </div>
            ))}
            <button type="button" className={primary} onClick={() => setMpResult(null)}>
              完成
            </button>
          </div>
        ) : mpForm ? (
          <div className="mb-4 space-y-3 rounded bg-[#313338] p-4">
            <Field title="公众号名字（用于显示）">
              <input className={input} placeholder="例如：乌玛罗AI" value={mpForm.name} onChange={(e) => setMpForm({ ...mpForm, name: e.target.value })} />
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field title="AppID">
                <input className={input} placeholder="wx..." value={mpForm.appid} onChange={(e) => setMpForm({ ...mpForm, appid: e.target.value })} />
              </Field>
              <Field title="AppSecret">
                <input
                  type="password"
                  autoComplete="off"
                  className={input}
                  placeholder="AppSecret"
                  value={mpForm.appSecret}
                  onChange={(e) => setMpForm({ ...mpForm, appSecret: e.target.value })}
                />
              </Field>
            </div>
            <Field title="Token">
              <input className={input} placeholder="留空自动生成；也可填入公众号平台生成的值" value={mpForm.token} onChange={(e) => setMpForm({ ...mpForm, token: e.target.value })} />
            </Field>
            <Field title="EncodingAESKey">
              <input className={input} placeholder="留空自动生成；也可填入公众号平台生成的值" value={mpForm.aesKey} onChange={(e) => setMpForm({ ...mpForm, aesKey: e.target.value })} />
            </Field>
            <BotChoice bots={localBots} value={mpForm.bot} onChange={(bot) => setMpForm({ ...mpForm, bot })} />
            <div className="flex justify-end gap-2">
              <button type="button" className={secondary} onClick={() => setMpForm(null)}>
                取消
              </button>
              <button type="button" className={primary} disabled={savingMp} onClick={() => void saveMp()}>
                {savingMp ? "保存中…" : "保存"}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className={`${primary} mb-4 flex items-center gap-1`} onClick={() => setMpForm({ ...EMPTY_MP })}>
            <Plus className="h-4 w-4" />
            添加企业公众号
          </button>
        )}
        <div className="mb-2 text-sm text-gray-300">已配置的企业公众号</div>
        {mpAccounts.length === 0 ? (
          <p className="text-sm text-gray-500">还没有配置企业公众号，点击上方「添加企业公众号」开始接入</p>
        ) : (
          <ul className="space-y-2">
            {mpAccounts.map((a) => {
              const bot = a.bot_id ? botById(a.bot_id) : undefined;
              return (
                <li key={a.slug} data-testid="mp-row" className="rounded bg-[#313338] p-3 text-sm">
                  <div className="flex items-center gap-2">
                    <span className="flex-1 truncate font-medium text-white">{a.name}</span>
                    {a.status === "active" ? (
                      <span className="rounded bg-green-600/20 px-1.5 text-xs text-green-400">已启用</span>
                    ) : (
                      <span className="rounded bg-gray-600/30 px-1.5 text-xs text-gray-400">{a.status || "—"}</span>
                    )}
                    <button type="button" title="删除" aria-label="删除" className="text-gray-400 hover:text-rose-400" onClick={() => void deleteMp(a.slug)}>
                      <Trash2 className="h-4 w-4" />
                    </button>
                  </div>
                  <div className="mt-1 grid grid-cols-[5rem_1fr] gap-x-2 gap-y-0.5 text-xs text-gray-400">
                    <span>AppID</span>
                    <span className="font-mono text-gray-300">{a.appid || "—"}</span>
                    <span>机器人</span>
                    <span className="text-gray-300">
                      {bot ? bot.name || bot.bot_id : (a.bot_id ?? "")}
                      {a.bot_id && deviceOfBot[a.bot_id] ? <span className="ml-2 text-gray-500">{deviceOfBot[a.bot_id]}</span> : null}
                    </span>
                    <span>回调地址</span>
                    <span className="flex min-w-0 items-center gap-1 text-gray-300">
                      <span className="truncate font-mono">{a.callback_url || "—"}</span>
                      {a.callback_url && copyButton(`cb-${a.slug}`, a.callback_url, "复制回调地址")}
                    </span>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <div className="mt-3 space-y-0.5 text-xs text-gray-500">
          <p>配置步骤：</p>
          <p>1. 填写上面的几个参数（公众号名字 / AppID / AppSecret / Token / EncodingAESKey）并保存。</p>
          <p>2. 把返回的回调 URL 填到微信公众号后台，开发者平台的消息推送 URL。</p>
          <p>3. Token 和 EncodingAESKey 要让公众号平台和此处保持一致。</p>
        </div>
      </section>

      <BrowserBridgePanel />
    </div>
  );
}
