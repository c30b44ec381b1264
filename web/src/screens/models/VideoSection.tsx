// The video models, tried in order: the list with its default, testing one, changing a key, moving one to
// the front, deleting (one always stays), and the dialog that adds one after a connection test.
import { Loader2, Plus, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { confirmDialog, DialogActions, Dropdown, KeyField, ModalFrame, showToast } from "../../kit";
import { isVideoModel, type ModelDesc, type ProviderEntry, type VideoConfig, type VideoEntry } from "../../native";
import { errorTextOr } from "../../shared";
import { testVideoModel, toVideoEntry, writeVideoList } from "./modelsActions";
import { Badge, Homepage, labelClass, MAX_VIDEO_MODELS, primarySmall, providerName, smallButton } from "./parts";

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
      await testVideoModel(group.provider.id, model.id, key);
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

export interface VideoSectionProps {
  catalogue: ProviderEntry[];
  video: VideoConfig;
  loadVideo: () => Promise<void>;
}

export function VideoSection({ catalogue, video, loadVideo }: VideoSectionProps) {
  const [videoBusy, setVideoBusy] = useState(false);
  const [videoTesting, setVideoTesting] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Writes the whole video list, the key only on `keyAt`, then reads it back. */
  const writeVideo = async (list: VideoEntry[], keyAt?: number, key?: string) => {
    await writeVideoList(list, keyAt, key);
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
      await testVideoModel(v.provider, v.model);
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
      await testVideoModel(v.provider, v.model, key);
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
      const list = [...videoList.map(toVideoEntry), entry];
      await writeVideo(list, list.length - 1, key);
    } finally {
      if (alive.current) setVideoBusy(false);
    }
  };

  return (
    <>
      <section className="rounded-lg bg-[#2B2D31] p-4" data-testid="video-section">
        <div className="mb-1 flex items-center justify-between">
          <h3 className="text-base font-semibold text-white">视频配置</h3>
          <button type="button" className={primarySmall} disabled={videoList.length >= MAX_VIDEO_MODELS || videoBusy} onClick={() => setAdding(true)}>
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
              <li
                key={`${v.provider}:${v.model}:${i}`}
                data-testid="video-model"
                className="flex items-center justify-between rounded-md bg-[#313338] px-3 py-2"
              >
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
      {adding && <AddVideoModelDialog catalogue={catalogue} onClose={() => setAdding(false)} onAdd={addVideo} />}
    </>
  );
}
