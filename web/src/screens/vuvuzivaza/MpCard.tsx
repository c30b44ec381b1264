// The official-account card: the form, the three values to enter on the platform once saved, and the
// configured accounts with their callback addresses.
import { Check, Copy, Plus, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { MpAccountCreated, WireBot } from "../../api";
import { showToast } from "../../kit";
import { BotChoice, Field, input, label, primary, secondary, useLater } from "./parts";
import { type Bots, checkMp, createMp, deleteMp as removeMp, EMPTY_MP, type MpAccount, type MpForm, refetchMpAccounts } from "./vuvuzivazaActions";

export interface MpCardProps {
  userId: string;
  mpAccounts: MpAccount[];
  setMpAccounts: (update: (list: MpAccount[]) => MpAccount[]) => void;
  bots: Bots;
}

export function MpCard({ userId, mpAccounts, setMpAccounts, bots }: MpCardProps) {
  const [copiedKey, setCopiedKey] = useState("");
  const later = useLater();
  const botById = (id: string) => bots.local.find((b) => b.bot_id === id);
  const deviceOfBot = bots.deviceOf;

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

  const deleteMp = async (slug: string) => {
    if (await removeMp(slug)) setMpAccounts((list) => list.filter((a) => a.slug !== slug));
  };

  return (
    <section className="rounded-lg bg-[#2B2D31] p-5" data-testid="mp-card">
      <h3 className="mb-3 flex items-baseline gap-2 text-base font-semibold text-white">
        企业公众号<span className="text-xs font-normal text-gray-400">{`${mpAccounts.length} 个已配置`}</span>
      </h3>
      <AddMpAccount userId={userId} bots={bots.local} copyButton={copyButton} onAccounts={(list) => setMpAccounts(() => list)} />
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
                  <button
                    type="button"
                    title="删除"
                    aria-label="删除"
                    className="text-gray-400 hover:text-rose-400"
                    onClick={() => void deleteMp(a.slug)}
                  >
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
  );
}

interface AddMpAccountProps {
  userId: string;
  bots: WireBot[];
  copyButton: (key: string, value: string) => ReactNode;
  /** The accounts as the service lists them after a save. */
  onAccounts: (list: MpAccount[]) => void;
}

/** The button that opens the form, the form, and once saved the three values to enter on the platform. */
function AddMpAccount({ userId, bots, copyButton, onAccounts }: AddMpAccountProps) {
  const [result, setResult] = useState<MpAccountCreated | null>(null);
  const [form, setForm] = useState<MpForm | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const fields = form && checkMp(form);
    if (!fields) return;
    setSaving(true);
    const answer = await createMp(userId, fields);
    if (answer) {
      setResult(answer);
      setForm(null);
      const list = await refetchMpAccounts(userId);
      if (list) onAccounts(list);
      showToast("公众号已保存", "success");
    }
    setSaving(false);
  };

  return result ? (
    <div className="mb-4 space-y-2 rounded bg-[#313338] p-4 text-sm" data-testid="mp-result">
      <p className="font-medium text-green-400">配置完成，请到公众号后台提交服务器配置</p>
      <p className="text-gray-400">把这 3 个值填到公众号后台「设置与开发 → 基本配置 → 服务器配置」，然后提交（先保存，再填地址，顺序不能反）：</p>
      {(
        [
          ["url", "URL（服务器地址）", result.callback_url],
          ["token", "Token", result.token],
          ["aes", "EncodingAESKey", result.encoding_aes_key],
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
      <button type="button" className={primary} onClick={() => setResult(null)}>
        完成
      </button>
    </div>
  ) : form ? (
    <div className="mb-4 space-y-3 rounded bg-[#313338] p-4">
      <Field title="公众号名字（用于显示）">
        <input className={input} placeholder="例如：乌玛罗AI" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field title="AppID">
          <input className={input} placeholder="wx..." value={form.appid} onChange={(e) => setForm({ ...form, appid: e.target.value })} />
        </Field>
        <Field title="AppSecret">
          <input
            type="password"
            autoComplete="off"
            className={input}
            placeholder="AppSecret"
            value={form.appSecret}
            onChange={(e) => setForm({ ...form, appSecret: e.target.value })}
          />
        </Field>
      </div>
      <Field title="Token">
        <input
          className={input}
          placeholder="留空自动生成；也可填入公众号平台生成的值"
          value={form.token}
          onChange={(e) => setForm({ ...form, token: e.target.value })}
        />
      </Field>
      <Field title="EncodingAESKey">
        <input
          className={input}
          placeholder="留空自动生成；也可填入公众号平台生成的值"
          value={form.aesKey}
          onChange={(e) => setForm({ ...form, aesKey: e.target.value })}
        />
      </Field>
      <BotChoice bots={bots} value={form.bot} onChange={(bot) => setForm({ ...form, bot })} />
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={() => setForm(null)}>
          取消
        </button>
        <button type="button" className={primary} disabled={saving} onClick={() => void save()}>
          {saving ? "保存中…" : "保存"}
        </button>
      </div>
    </div>
  ) : (
    <button type="button" className={`${primary} mb-4 flex items-center gap-1`} onClick={() => setForm({ ...EMPTY_MP })}>
      <Plus className="h-4 w-4" />
      添加企业公众号
    </button>
  );
}
