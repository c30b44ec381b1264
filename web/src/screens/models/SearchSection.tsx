// The web-search keys: which are configured, and saving new ones (an empty field keeps the stored key).
import { useState } from "react";
import { showToast } from "../../kit";
import type { WebSearchConfig } from "../../native";
import { errorTextOr } from "../../shared";
import { saveSearchKeys } from "./modelsActions";
import { Badge, primarySmall, smallButton } from "./parts";

const SEARCH_KEYS = [
  { key: "minimaxKey", field: "minimax", label: "MiniMax Token Plan API Key", prefix: "sk-", hint: "" },
  { key: "tavilyKey", field: "tavily", label: "Tavily Key", prefix: "tvly-", hint: "" },
  {
    key: "deepseekKey",
    field: "deepseek",
    label: "DeepSeek API Key",
    prefix: "sk-",
    hint: "DeepSeek 原生搜索与抓取（deepseek_search / deepseek_fetch），支持 site:、lang:、after: 等检索符",
  },
] as const;

type SearchField = (typeof SEARCH_KEYS)[number]["field"];

export function SearchSection({ config, unreadable, onSaved }: { config: WebSearchConfig; unreadable: boolean; onSaved: () => void }) {
  const [inputs, setInputs] = useState<Record<SearchField, string>>({ minimax: "", tavily: "", deepseek: "" });
  const [editing, setEditing] = useState<Record<SearchField, boolean>>({ minimax: false, tavily: false, deepseek: false });
  const [saving, setSaving] = useState(false);
  // Why the last save was refused (a service the gateway cannot use, say): it stays until the next change.
  const [refusal, setRefusal] = useState("");
  const configured = (f: SearchField) => config[`${f}KeyConfigured`] === true;
  const someEditing = SEARCH_KEYS.some((k) => editing[k.field]);
  const someOpen = SEARCH_KEYS.some((k) => editing[k.field] || !configured(k.field));
  const reset = () => {
    setInputs({ minimax: "", tavily: "", deepseek: "" });
    setEditing({ minimax: false, tavily: false, deepseek: false });
    setRefusal("");
  };

  const save = async () => {
    const value = (f: SearchField) => (inputs[f].trim() === "" ? null : inputs[f].trim());
    setSaving(true);
    try {
      await saveSearchKeys({ minimaxKey: value("minimax"), tavilyKey: value("tavily"), deepseekKey: value("deepseek") });
      reset();
      onSaved();
      showToast("搜索配置已保存", "success");
    } catch (e) {
      const text = errorTextOr(e, "未知错误");
      setRefusal(text);
      showToast(`保存失败：${text}`);
    } finally {
      setSaving(false);
    }
  };

  // Empty fields for keys the file may well hold would read as "not configured".
  if (unreadable)
    return (
      <section className="rounded-lg bg-[#2B2D31] p-4" data-testid="search-section">
        <h3 className="mb-3 text-base font-semibold text-white">搜索配置</h3>
        <p className="text-sm text-red-300">搜索配置无法读取，见上方说明</p>
      </section>
    );

  return (
    <section className="rounded-lg bg-[#2B2D31] p-4" data-testid="search-section">
      <h3 className="mb-3 text-base font-semibold text-white">搜索配置</h3>
      <div className="space-y-3">
        {SEARCH_KEYS.map((k) => (
          <div key={k.key}>
            {configured(k.field) && !editing[k.field] ? (
              <div className="flex items-center gap-2 text-sm text-gray-200">
                <span>{k.label}</span>
                <Badge>已配置</Badge>
                <span className="font-mono text-xs text-gray-400">{config[`${k.field}KeyMasked`] ?? ""}</span>
                <button type="button" className={smallButton} onClick={() => setEditing((e) => ({ ...e, [k.field]: true }))}>
                  修改
                </button>
              </div>
            ) : (
              <label className="block">
                <span className="mb-1 block text-xs font-semibold text-gray-300">{k.label}</span>
                <input
                  type="password"
                  autoComplete="off"
                  aria-label={k.label}
                  placeholder={`${k.prefix}...`}
                  value={inputs[k.field]}
                  className="w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]"
                  onChange={(e) => {
                    setInputs((v) => ({ ...v, [k.field]: e.target.value }));
                    setRefusal("");
                  }}
                />
              </label>
            )}
            {k.hint && <p className="mt-1 text-xs text-gray-400">{k.hint}</p>}
          </div>
        ))}
        {refusal && (
          <p role="alert" className="rounded-md border border-red-500/40 bg-red-500/15 px-3 py-2 text-sm text-red-300 [overflow-wrap:anywhere]">
            {refusal}
          </p>
        )}
        {someOpen && (
          <div className="flex justify-end gap-2">
            {someEditing && (
              <button type="button" className={smallButton} onClick={reset}>
                取消修改
              </button>
            )}
            <button type="button" className={primarySmall} disabled={saving} onClick={() => void save()}>
              {saving ? "保存中..." : "保存"}
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
