// The chat models: the configured list with its default, and the dialogs that add a model or change the
// default model's key. Every change goes through a native command and the list is read again after.
import { Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { KeyField, ModalFrame, ProviderFields, useProviderForm, type ProviderForm } from "../../kit";
import { baseUrlOf, chosenModel, CUSTOM_ID, CUSTOM_MODEL_MISSING, SETTINGS_CUSTOM, type ConfiguredModel, type ProviderEntry } from "../../native";
import { errorTextOr } from "../../shared";
import { addChatModel, changeChatKey, deleteChatModel, makeDefaultModel, testChatConnection, testNewKey } from "./modelsActions";
import { Badge, Homepage, labelClass, MAX_CHAT_MODELS, primarySmall, providerName, smallButton } from "./parts";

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

  const test = () => void form.runTest(form.problem("请先输入 API Key"), () => testChatConnection(provider, form.key, baseUrl), testFailure);

  const model = chosenModel(provider, form.modelId, form.customModelId);
  const add = () =>
    void form.runSave(
      form.problem("请输入 API Key") ?? (form.custom && !model ? CUSTOM_MODEL_MISSING : null),
      async () => {
        await addChatModel(provider, form.key, baseUrl, model);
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

  const test = () => void form.runTest(form.problem("请先输入 API Key"), () => testNewKey(model, known, form.key), testFailure);

  const save = () =>
    void form.runSave(
      form.problem("请输入 API Key"),
      async () => {
        await changeChatKey(model, form.key);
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

type Dialog = { kind: "add" } | { kind: "key"; model: ConfiguredModel } | null;

export interface ChatSectionProps {
  catalogue: ProviderEntry[];
  models: ConfiguredModel[];
  loading: boolean;
  /** The configuration could not be read: the page names why, the list says nothing of "no models". */
  unreadable: boolean;
  loadChat: () => Promise<void>;
}

export function ChatSection({ catalogue, models, loading, unreadable, loadChat }: ChatSectionProps) {
  const [dialog, setDialog] = useState<Dialog>(null);

  return (
    <>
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
        ) : unreadable ? (
          <p className="text-sm text-red-300">模型列表无法读取，见上方说明</p>
        ) : models.length === 0 ? (
          <p className="text-sm text-gray-300">尚未配置模型，点击「添加模型」完成配置</p>
        ) : (
          <ul className="space-y-2">
            {models.map((m) => (
              <li
                key={`${m.provider}:${m.model}`}
                data-testid="chat-model"
                className="flex items-center justify-between rounded-md bg-[#313338] px-3 py-2"
              >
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
                      <button type="button" className={smallButton} onClick={() => void makeDefaultModel(m, loadChat)}>
                        设为默认
                      </button>
                      <button
                        type="button"
                        title="删除"
                        aria-label="删除"
                        className="text-gray-400 hover:text-red-400"
                        onClick={() => void deleteChatModel(m, loadChat)}
                      >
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
      {dialog?.kind === "add" && <AddModelDialog catalogue={catalogue} onClose={() => setDialog(null)} onAdded={() => void loadChat()} />}
      {dialog?.kind === "key" && (
        <ChangeKeyDialog model={dialog.model} catalogue={catalogue} onClose={() => setDialog(null)} onSaved={() => void loadChat()} />
      )}
    </>
  );
}
