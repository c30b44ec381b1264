import { Check, ChevronDown } from "lucide-react";
import { useEffect, useState } from "react";
import { DialogActions, ModalLayer, showToast } from "../../kit";
import type { ConfiguredModel } from "../../native";
import { loadModelChoices, setAgentModel } from "./botsActions";
import { splitModel } from "./identity";
import { errorText } from "../../shared";

export interface SwitchModelDialogProps {
  agentId: string;
  onClose: () => void;
  onSaved: () => void;
}

const choiceOf = (m: ConfiguredModel) => `${m.provider}/${m.model}`;

export function SwitchModelDialog({ agentId, onClose, onSaved }: SwitchModelDialogProps) {
  const [models, setModels] = useState<ConfiguredModel[]>([]);
  const [current, setCurrent] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [chosen, setChosen] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const { models, current, problem } = await loadModelChoices(agentId);
      if (!live) return;
      setModels(models);
      setCurrent(current);
      setProblem(problem);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [agentId]);

  const nameOf = (text: string) => {
    const { provider, modelId } = splitModel(text);
    return models.find((m) => m.provider === provider && m.model === modelId)?.name ?? text;
  };

  const save = async () => {
    if (!chosen) {
      showToast("请选择要切换的模型", "error");
      return;
    }
    const { provider, modelId } = splitModel(chosen);
    if (!provider || !modelId) {
      showToast("模型数据异常");
      return;
    }
    setBusy(true);
    try {
      await setAgentModel(agentId, provider, modelId);
      showToast("模型已切换", "success");
      onSaved();
      onClose();
    } catch (e) {
      showToast(`切换失败：${errorText(e)}`);
      setBusy(false);
    }
  };

  return (
    <ModalLayer layer="nested" onBackdrop={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="切换模型"
        className="relative w-full max-w-[26rem] rounded-lg bg-[#313338] p-5 text-gray-200 shadow-2xl"
      >
        <h2 className="mb-4 text-lg font-semibold text-white">切换模型</h2>
        {problem !== null && (
          <p role="alert" className="mb-3 text-sm break-words text-rose-400">
            {problem}
          </p>
        )}
        <div className="mb-3 text-sm">
          <span className="text-gray-400">当前模型</span>
          <div className="mt-1 text-white" data-testid="current-model">
            {loading ? "加载中..." : problem !== null ? "无法读取" : current === null ? "默认模型（未单独设置）" : nameOf(current)}
          </div>
        </div>
        <div className="relative mb-4 text-sm">
          <span className="text-gray-400">切换为：</span>
          <button
            type="button"
            className="mt-1 flex w-full items-center justify-between rounded border border-[#3F4147] bg-[#1E1F22] px-3 py-2 text-left"
            onClick={() => setListOpen((o) => !o)}
          >
            <span>{chosen ? nameOf(chosen) : "选择模型"}</span>
            <ChevronDown className="h-4 w-4" />
          </button>
          {listOpen && (
            <div role="listbox" className="absolute z-10 mt-1 max-h-60 w-full overflow-y-auto rounded border border-[#3F4147] bg-[#2B2D31]">
              {loading ? (
                <div className="px-3 py-2 text-gray-400">加载中...</div>
              ) : problem !== null ? (
                <div className="px-3 py-2 text-gray-400">模型列表无法读取</div>
              ) : models.length === 0 ? (
                <div className="px-3 py-2 text-gray-400">暂无已配置 Key 的模型</div>
              ) : (
                models.map((m) => (
                  <button
                    key={choiceOf(m)}
                    type="button"
                    role="option"
                    aria-selected={chosen === choiceOf(m)}
                    className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-[#35373C]"
                    onClick={() => {
                      setChosen(choiceOf(m));
                      setListOpen(false);
                    }}
                  >
                    <span className="flex-1">{m.name}</span>
                    {m.isDefault && <span className="rounded bg-indigo-600 px-1 text-xs text-white">默认</span>}
                    {chosen === choiceOf(m) && <Check className="h-4 w-4 text-green-500" />}
                  </button>
                ))
              )}
            </div>
          )}
        </div>
        <DialogActions
          tone="dark"
          className=""
          confirmText={busy ? "切换中..." : "确定"}
          confirmDisabled={busy}
          onCancel={onClose}
          onConfirm={() => void save()}
        />
      </div>
    </ModalLayer>
  );
}
