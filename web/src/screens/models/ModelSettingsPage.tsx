// The "modelconfig" settings page: the gateway's chat models, the ordered video models and the web-search
// keys. Every change goes through a native command; keys travel only as its arguments.
import { Loader2, Plus, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { apiClient } from "../../api";
import { confirmDialog, DialogActions, Dropdown, KeyField, ModalFrame, ProviderFields, showToast, useProviderForm, type ProviderForm } from "../../kit";
import {
  baseUrlOf,
  chosenModel,
  connectionTestArgs,
  CUSTOM_ID,
  CUSTOM_MODEL_MISSING,
  homepageOf,
  isVideoModel,
  modelCommands,
  openUrl,
  providerSetupArgs,
  readCatalogue,
  SETTINGS_CUSTOM,
  shortAddress,
  webAddress,
  type ConfiguredModel,
  type ModelDesc,
  type ProviderEntry,
  type VideoConfig,
  type VideoEntry,
  type WebSearchConfig,
} from "../../native";
import { errorText, errorTextOr } from "../../shared";

export const MAX_CHAT_MODELS = 5;
export const MAX_VIDEO_MODELS = 10;

const NO_VIDEO: VideoConfig = { configured: false, models: [] };

const providerName = (id: string, catalogue: readonly ProviderEntry[]) => catalogue.find((p) => p.id === id)?.name ?? id;

function Homepage({ id, catalogue }: { id: string; catalogue: readonly ProviderEntry[] }) {
  const url = webAddress(homepageOf(id, catalogue));
  if (!url) return null;
  return (
    <span className="text-xs text-gray-400">
      官网：
      <button
        type="button"
        className="text-[#8B93FF] hover:underline"
        onClick={() =>
          openUrl(url).catch(() => {
            window.open(url, "_blank", "noopener");
          })
        }
      >
        {shortAddress(url)}
      </button>
    </span>
  );
}

function Badge({ children }: { children: ReactNode }) {
  return <span className="rounded bg-[#5865F2] px-1.5 py-0.5 text-[10px] font-semibold text-white">{children}</span>;
}

const smallButton =
  "rounded px-2.5 py-1 text-xs font-medium text-gray-100 bg-[#4E5058] hover:bg-[#6D6F78] disabled:cursor-not-allowed disabled:opacity-50";
const primarySmall =
  "flex items-center gap-1 rounded px-3 py-1.5 text-xs font-medium text-white bg-[#5865F2] hover:bg-[#4752C4] disabled:cursor-not-allowed disabled:opacity-50";
const labelClass = "mb-1.5 block text-xs font-semibold text-gray-700";

// ---- chat dialogs ----

/** Below the key in both chat dialogs: the test's outcome, the save error, the test and the save buttons. */
function KeyTestFooter<P extends ProviderEntry>({
  form,
  onTest,
  saveText,
  onSave,
}: {
  form: ProviderForm<P>;
  onTest: () => void;
  saveText: string;
  onSave: () => void;
}) {
  const testing = form.testState === "testing";
  return (
    <>
      {form.testState === "success" && <p className="text-sm text-emerald-600">连接测试通过</p>}
      {form.testState === "failed" && form.testError && (
        <p role="alert" className="text-sm text-red-600">
          {form.testError}
        </p>
      )}
      {form.saveError && (
        <p role="alert" className="text-sm text-red-600">
          {form.saveError}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={smallButton} disabled={form.key === "" || testing} onClick={onTest}>
          {testing ? "测试中..." : "测试连接"}
        </button>
        <button type="button" className={primarySmall} disabled={form.saving} onClick={onSave}>
          {form.saving ? "保存中..." : saveText}
        </button>
      </div>
    </>
  );
}

const testFailure = (e: unknown) => errorTextOr(e, "连接测试失败");
const saveFailure = (e: unknown) => errorTextOr(e, "保存失败");

function AddModelDialog({ catalogue, onClose, onAdded }: { catalogue: ProviderEntry[]; onClose: () => void; onAdded: () => void }) {
  const providers = catalogue.length > 0 ? catalogue : [SETTINGS_CUSTOM];
  const form = useProviderForm(providers, providers[0], providers[0].models[0]?.id ?? null, CUSTOM_ID);
  const { provider } = form;
  const baseUrl = baseUrlOf(provider, form.baseUrl);

  const test = () =>
    void form.runTest(
      form.problem("请先输入 API Key"),
      () => modelCommands.testAiConnection(connectionTestArgs(provider, form.key, baseUrl)),
      testFailure,
    );

  const model = chosenModel(provider, form.modelId, form.customModelId);
  const add = () =>
    void form.runSave(
      form.problem("请输入 API Key") ?? (form.custom && !model ? CUSTOM_MODEL_MISSING : null),
      async () => {
        await modelCommands.configureAiProvider(providerSetupArgs(provider, form.key, baseUrl, model));
        onAdded();
        onClose();
      },
      saveFailure,
    );

  return (
    <ModalFrame isOpen onClose={onClose} title="增加模型">
      <div className="space-y-4">
        <ProviderFields form={form} providers={providers} idPrefix="add-model" light />
        <KeyTestFooter form={form} onTest={test} saveText="添加" onSave={add} />
      </div>
    </ModalFrame>
  );
}

function ChangeKeyDialog({
  model,
  catalogue,
  onClose,
  onSaved,
}: {
  model: ConfiguredModel;
  catalogue: ProviderEntry[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const known = catalogue.find((p) => p.id === model.provider);
  // Only the key changes here: no provider to choose, no address to type.
  const form = useProviderForm(catalogue, known ?? { ...SETTINGS_CUSTOM, id: model.provider }, null, null);

  const test = () =>
    void form.runTest(
      form.problem("请先输入 API Key"),
      () => modelCommands.testAiConnection(known ? connectionTestArgs(known, form.key, known.baseUrl) : { provider: model.provider, apiKey: form.key }),
      testFailure,
    );

  const save = () =>
    void form.runSave(
      form.problem("请输入 API Key"),
      async () => {
        await modelCommands.updateAiProviderKey(model.provider, form.key);
        onSaved();
        onClose();
      },
      saveFailure,
    );

  return (
    <ModalFrame isOpen onClose={onClose} title="修改 API Key">
      <div className="space-y-4">
        <p className="text-sm text-gray-800">
          {model.name} · <span className="text-gray-500">{providerName(model.provider, catalogue)}</span>
        </p>
        <div>
          <span className={labelClass}>API Key</span>
          <KeyField value={form.apiKey} placeholder="输入新的 API Key" onChange={form.editKey} />
        </div>
        <KeyTestFooter form={form} onTest={test} saveText="保存" onSave={save} />
      </div>
    </ModalFrame>
  );
}

// ---- video ----

const toEntry = (m: { provider: string; model: string; name: string }): VideoEntry => ({ provider: m.provider, model: m.model, name: m.name });

/** The video choices of the catalogue, grouped by provider in order of first appearance. */
function videoGroups(catalogue: readonly ProviderEntry[]): { provider: ProviderEntry; models: ModelDesc[] }[] {
  return catalogue.map((p) => ({ provider: p, models: p.models.filter(isVideoModel) })).filter((g) => g.models.length > 0);
}

function AddVideoModelDialog({
  catalogue,
  onClose,
  onAdd,
}: {
  catalogue: ProviderEntry[];
  onClose: () => void;
  onAdd: (entry: VideoEntry, apiKey: string) => Promise<void>;
}) {
  const groups = videoGroups(catalogue);
  const [providerId, setProviderId] = useState<string | null>(groups[0]?.provider.id ?? null);
  const [modelId, setModelId] = useState<string | null>(groups[0]?.models[0]?.id ?? null);
  const [apiKey, setApiKey] = useState("");
  const [running, setRunning] = useState(false);
  const group = groups.find((g) => g.provider.id === providerId);

  const submit = async () => {
    const key = apiKey.trim();
    if (key === "") return showToast("请填写 API Key");
    const model = group?.models.find((m) => m.id === modelId);
    if (!group || !model) return;
    setRunning(true);
    try {
      await modelCommands.testVideoModel(group.provider.id, model.id, key);
      await onAdd({ provider: group.provider.id, model: model.id, name: model.name }, key);
      showToast("视频模型已添加", "success");
      onClose();
    } catch (e) {
      showToast(`添加失败：${errorTextOr(e, "未知错误")}`);
      setRunning(false);
    }
  };

  return (
    <ModalFrame isOpen onClose={onClose} title="添加视频模型" closable={!running} backdropCloses>
      <div className="space-y-4">
      {groups.length === 0 ? (
        <p className="text-sm text-gray-600">服务端没有可用的视频模型（kind='video'）</p>
      ) : (
        <>
          <div>
            <span className={labelClass}>模型提供商</span>
            <Dropdown
              label="视频模型提供商"
              choices={groups.map((g) => ({ id: g.provider.id, label: `${g.provider.name}（${g.models.length} 个模型）` }))}
              value={providerId}
              placeholder="选择提供商"
              onChange={(id) => {
                setProviderId(id);
                setModelId(groups.find((g) => g.provider.id === id)?.models[0]?.id ?? null);
              }}
            />
          </div>
          <div>
            <span className={labelClass}>模型</span>
            <Dropdown
              label="视频模型"
              choices={(group?.models ?? []).map((m) => ({ id: m.id, label: `${m.name} (${m.id})` }))}
              value={modelId}
              placeholder="选择模型"
              disabled={!group}
              onChange={setModelId}
            />
          </div>
          <div>
            <span className={labelClass}>API Key</span>
            <KeyField value={apiKey} placeholder="输入你的 API Key" onChange={setApiKey} />
            <p className="mt-1 text-xs text-gray-500">不同厂商的 Key 不通用，每个模型单独填。保存前会先验证连通性。</p>
          </div>
        </>
      )}
      <DialogActions
        className=""
        onCancel={onClose}
        cancelDisabled={running}
        onConfirm={() => void submit()}
        confirmDisabled={!group || !modelId || apiKey.trim() === "" || running}
        confirmText={running ? "验证中..." : "验证并添加"}
      />
      </div>
    </ModalFrame>
  );
}

function VideoKeyEditor({ name, busy, onSave }: { name: string; busy: boolean; onSave: (key: string) => Promise<boolean> }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);
  const close = () => {
    setOpen(false);
    setValue("");
  };
  const save = async () => {
    if (value.trim() === "") return;
    if (await onSave(value.trim())) close();
  };
  if (!open) {
    return (
      <button type="button" className={smallButton} disabled={busy} onClick={() => setOpen(true)}>
        换 Key
      </button>
    );
  }
  return (
    <span className="flex items-center gap-1">
      <input
        ref={input}
        type="password"
        autoComplete="off"
        aria-label={`${name} 的 Key`}
        placeholder={`${name} 的 Key`}
        disabled={busy}
        value={value}
        className="w-40 rounded border border-[#1E1F22] bg-[#1E1F22] px-2 py-1 text-xs text-gray-100 placeholder-gray-400 outline-none"
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void save();
          if (e.key === "Escape") close();
        }}
      />
      <button type="button" className={smallButton} disabled={busy} onClick={() => void save()}>
        保存
      </button>
      <button type="button" aria-label="关闭" className="text-gray-400 hover:text-gray-200" onClick={close}>
        <X className="h-4 w-4" />
      </button>
    </span>
  );
}

// ---- search ----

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

function SearchSection({ config, onSaved }: { config: WebSearchConfig; onSaved: () => void }) {
  const [inputs, setInputs] = useState<Record<SearchField, string>>({ minimax: "", tavily: "", deepseek: "" });
  const [editing, setEditing] = useState<Record<SearchField, boolean>>({ minimax: false, tavily: false, deepseek: false });
  const [saving, setSaving] = useState(false);
  const configured = (f: SearchField) => config[`${f}KeyConfigured`] === true;
  const someEditing = SEARCH_KEYS.some((k) => editing[k.field]);
  const someOpen = SEARCH_KEYS.some((k) => editing[k.field] || !configured(k.field));
  const reset = () => {
    setInputs({ minimax: "", tavily: "", deepseek: "" });
    setEditing({ minimax: false, tavily: false, deepseek: false });
  };

  const save = async () => {
    const value = (f: SearchField) => (inputs[f].trim() === "" ? null : inputs[f].trim());
    setSaving(true);
    try {
      await modelCommands.configureWebSearch({ minimaxKey: value("minimax"), tavilyKey: value("tavily"), deepseekKey: value("deepseek") });
      reset();
      onSaved();
      showToast("搜索配置已保存", "success");
    } catch (e) {
      showToast(`保存失败：${errorTextOr(e, "未知错误")}`);
    } finally {
      setSaving(false);
    }
  };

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
                  onChange={(e) => setInputs((v) => ({ ...v, [k.field]: e.target.value }))}
                />
              </label>
            )}
            {k.hint && <p className="mt-1 text-xs text-gray-400">{k.hint}</p>}
          </div>
        ))}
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

// ---- the page ----

type Dialog = { kind: "add" } | { kind: "key"; model: ConfiguredModel } | { kind: "video" } | null;

export function ModelSettingsPage() {
  const [catalogue, setCatalogue] = useState<ProviderEntry[]>([]);
  const [models, setModels] = useState<ConfiguredModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [video, setVideo] = useState<VideoConfig>(NO_VIDEO);
  const [videoBusy, setVideoBusy] = useState(false);
  const [videoTesting, setVideoTesting] = useState<string | null>(null);
  const [search, setSearch] = useState<WebSearchConfig>({ configured: false });
  const [dialog, setDialog] = useState<Dialog>(null);
  const alive = useRef(true);

  const loadChat = useCallback(async () => {
    setLoading(true);
    try {
      const answer = readCatalogue(await apiClient.getAiProviders());
      if (alive.current && answer.length > 0) setCatalogue(answer);
    } catch (e) {
      console.warn("[ModelConfig] Provider catalogue unavailable:", errorText(e));
    }
    let list: ConfiguredModel[] = [];
    try {
      const answer = await modelCommands.listAiProviders();
      if (Array.isArray(answer)) list = answer;
    } catch (e) {
      console.error("[ModelConfig] list_ai_providers failed:", errorText(e));
    }
    if (!alive.current) return;
    setModels(list);
    setLoading(false);
  }, []);

  const loadSearch = useCallback(async () => {
    try {
      const answer = await modelCommands.getWebSearchConfig();
      if (alive.current) setSearch(answer && typeof answer === "object" ? answer : { configured: false });
    } catch {
      if (alive.current) setSearch({ configured: false });
    }
  }, []);

  const loadVideo = useCallback(async () => {
    try {
      const answer = await modelCommands.getVideoConfig();
      const ok = answer && typeof answer === "object" && Array.isArray(answer.models);
      if (alive.current) setVideo(ok ? answer : NO_VIDEO);
    } catch {
      if (alive.current) setVideo(NO_VIDEO);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadChat();
    void loadSearch();
    void loadVideo();
    return () => {
      alive.current = false;
    };
  }, [loadChat, loadSearch, loadVideo]);

  const makeDefault = async (m: ConfiguredModel) => {
    const ok = await confirmDialog({ title: "设为默认模型", message: `确定将 ${m.name} 设为默认模型吗？`, confirmText: "设为默认" });
    if (!ok) return;
    try {
      await modelCommands.setDefaultModel(m.provider, m.model);
      await loadChat();
      showToast("已设为默认模型", "success");
    } catch (e) {
      showToast(`设置失败：${errorTextOr(e, "未知错误")}`);
    }
  };

  const remove = async (m: ConfiguredModel) => {
    const ok = await confirmDialog({ title: "删除模型", message: `确定删除 ${m.name} 吗？`, confirmText: "删除", danger: true });
    if (!ok) return;
    try {
      await modelCommands.deleteAiModel(m.provider, m.model);
      await loadChat();
      showToast("已删除", "success");
    } catch (e) {
      showToast(`删除失败：${errorTextOr(e, "未知错误")}`);
    }
  };

  /** Writes the whole video list, the key only on `keyAt`, then reads it back. */
  const writeVideo = async (list: VideoEntry[], keyAt?: number, key?: string) => {
    await modelCommands.setVideoConfig(list.map((e, i) => (i === keyAt && key !== undefined ? { ...toEntry(e), apiKey: key } : toEntry(e))));
    await new Promise((ok) => setTimeout(ok, 0));
    await loadVideo();
  };

  const videoChange = async (work: () => Promise<void>, failurePrefix: string) => {
    setVideoBusy(true);
    try {
      await work();
      return true;
    } catch (e) {
      showToast(`${failurePrefix}${errorTextOr(e, "未知错误")}`);
      return false;
    } finally {
      if (alive.current) setVideoBusy(false);
    }
  };

  const videoList = video.models;
  const videoName = (v: { name: string; model: string }) => v.name || v.model;

  const testVideo = async (v: VideoEntry) => {
    const id = `${v.provider}:${v.model}`;
    setVideoTesting(id);
    try {
      await modelCommands.testVideoModel(v.provider, v.model);
      showToast(`${videoName(v)} 连接正常`, "success");
    } catch (e) {
      showToast(`${videoName(v)} 不可用：${errorTextOr(e, "未知错误")}`);
    } finally {
      if (alive.current) setVideoTesting(null);
    }
  };

  const changeVideoKey = (index: number) => async (key: string) =>
    videoChange(async () => {
      const v = videoList[index];
      await modelCommands.testVideoModel(v.provider, v.model, key);
      await writeVideo(videoList, index, key);
      showToast("API Key 已更新", "success");
    }, "更新失败：");

  const videoToFront = (index: number) =>
    videoChange(async () => {
      await writeVideo([videoList[index], ...videoList.filter((_, i) => i !== index)]);
      showToast("已设为默认视频模型", "success");
    }, "设置失败：");

  const deleteVideo = async (index: number) => {
    const v = videoList[index];
    const ok = await confirmDialog({ title: "删除视频模型", message: `确定删除 ${v.name || v.model} 吗？`, confirmText: "删除", danger: true });
    if (!ok) return;
    if (videoList.length <= 1) return showToast("至少需要保留一个视频模型");
    await videoChange(async () => {
      await writeVideo(videoList.filter((_, i) => i !== index));
      showToast("已删除", "success");
    }, "删除失败：");
  };

  const addVideo = async (entry: VideoEntry, key: string) => {
    setVideoBusy(true);
    try {
      const list = [...videoList.map(toEntry), entry];
      await writeVideo(list, list.length - 1, key);
    } finally {
      if (alive.current) setVideoBusy(false);
    }
  };

  return (
    <div className="space-y-6" data-testid="model-settings">
      <section className="rounded-lg bg-[#2B2D31] p-4" data-testid="chat-section">
        <div className="mb-1 flex items-center justify-between">
          <h3 className="text-base font-semibold text-white">模型配置</h3>
          <button type="button" className={primarySmall} disabled={models.length >= MAX_CHAT_MODELS} onClick={() => setDialog({ kind: "add" })}>
            <Plus className="h-3.5 w-3.5" />
            添加模型
          </button>
        </div>
        <p className="mb-3 text-xs text-gray-400">配置默认模型与备用模型（最多 {MAX_CHAT_MODELS} 个）</p>
        {loading ? (
          <p className="text-sm text-gray-300">加载中...</p>
        ) : models.length === 0 ? (
          <p className="text-sm text-gray-300">尚未配置模型，点击「添加模型」完成配置</p>
        ) : (
          <ul className="space-y-2">
            {models.map((m) => (
              <li key={`${m.provider}:${m.model}`} data-testid="chat-model" className="flex items-center justify-between rounded-md bg-[#313338] px-3 py-2">
                <div className="min-w-0">
                  <div className="flex items-center gap-2 text-sm text-white">
                    <span className="truncate">{m.name}</span>
                    <span className="text-xs text-gray-400">{providerName(m.provider, catalogue)}</span>
                    {m.isDefault && <Badge>默认</Badge>}
                  </div>
                  <div className="flex flex-wrap gap-x-4 text-xs text-gray-400">
                    <span>API Key：{m.apiKeyMasked}</span>
                    <Homepage id={m.provider} catalogue={catalogue} />
                  </div>
                </div>
                <div className="flex shrink-0 items-center gap-2">
                  {m.isDefault ? (
                    <button type="button" className={smallButton} onClick={() => setDialog({ kind: "key", model: m })}>
                      修改
                    </button>
                  ) : (
                    <>
                      <button type="button" className={smallButton} onClick={() => void makeDefault(m)}>
                        设为默认
                      </button>
                      <button type="button" title="删除" aria-label="删除" className="text-gray-400 hover:text-red-400" onClick={() => void remove(m)}>
                        <Trash2 className="h-4 w-4" />
                      </button>
                    </>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="rounded-lg bg-[#2B2D31] p-4" data-testid="video-section">
        <div className="mb-1 flex items-center justify-between">
          <h3 className="text-base font-semibold text-white">视频配置</h3>
          <button
            type="button"
            className={primarySmall}
            disabled={videoList.length >= MAX_VIDEO_MODELS || videoBusy}
            onClick={() => setDialog({ kind: "video" })}
          >
            <Plus className="h-3.5 w-3.5" />
            添加视频模型
          </button>
        </div>
        <p className="mb-3 text-xs text-gray-400">按顺序依次尝试：第一个不可用时自动用第二个（最多 {MAX_VIDEO_MODELS} 个）</p>
        {videoList.length === 0 ? (
          <p className="text-sm text-gray-300">尚未配置视频模型，机器人将无法生成视频</p>
        ) : (
          <ul className="space-y-2">
            {videoList.map((v, i) => (
              <li key={`${v.provider}:${v.model}:${i}`} data-testid="video-model" className="flex items-center justify-between rounded-md bg-[#313338] px-3 py-2">
                <div className="min-w-0">
                  <div className="flex items-center gap-2 text-sm text-white">
                    <span className="truncate">{videoName(v)}</span>
                    <span className="text-xs text-gray-400">{providerName(v.provider, catalogue)}</span>
                    {i === 0 ? <Badge>默认</Badge> : <span className="text-xs text-gray-400">备用 {i}</span>}
                  </div>
                  <div className="flex flex-wrap gap-x-4 text-xs text-gray-400">
                    <span>API Key：{v.apiKeyMasked || "未配置"}</span>
                    <Homepage id={v.provider} catalogue={catalogue} />
                  </div>
                </div>
                <div className="flex shrink-0 items-center gap-2">
                  <VideoKeyEditor name={videoName(v)} busy={videoBusy} onSave={changeVideoKey(i)} />
                  <button type="button" title="测试连通性" aria-label="测试连通性" className={smallButton} onClick={() => void testVideo(v)}>
                    {videoTesting === `${v.provider}:${v.model}` ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : "测试"}
                  </button>
                  {i > 0 && (
                    <button type="button" className={smallButton} disabled={videoBusy} onClick={() => void videoToFront(i)}>
                      设为默认
                    </button>
                  )}
                  <button
                    type="button"
                    title="删除"
                    aria-label="删除"
                    disabled={videoBusy}
                    className="text-gray-400 hover:text-red-400 disabled:opacity-50"
                    onClick={() => void deleteVideo(i)}
                  >
                    <Trash2 className="h-4 w-4" />
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>

      <SearchSection config={search} onSaved={() => void loadSearch()} />

      {dialog?.kind === "add" && <AddModelDialog catalogue={catalogue} onClose={() => setDialog(null)} onAdded={() => void loadChat()} />}
      {dialog?.kind === "key" && (
        <ChangeKeyDialog model={dialog.model} catalogue={catalogue} onClose={() => setDialog(null)} onSaved={() => void loadChat()} />
      )}
      {dialog?.kind === "video" && <AddVideoModelDialog catalogue={catalogue} onClose={() => setDialog(null)} onAdd={addVideo} />}
    </div>
  );
}
