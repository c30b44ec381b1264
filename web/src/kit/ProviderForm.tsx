// The form of a model provider, shared by the first-start wizard and the model settings dialogs: the
// provider, its model, the address of a custom entry and the key, with the key test and the save. Choosing a
// provider or editing the address or the key makes the last test void.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { Dropdown } from "./Dropdown";
import { KeyField } from "./KeyField";

export interface ProviderChoice {
  id: string;
  name: string;
  models: readonly { id: string; name: string }[];
}

export type KeyTestState = "idle" | "testing" | "success" | "failed";

/** What the user types for a custom entry: an address and a key shaped like these. */
export const CUSTOM_BASE_URL_EXAMPLE = "https://api.example.com/v1";
export const CUSTOM_KEY_EXAMPLE = "sk-...";

export interface ProviderForm<P extends ProviderChoice> {
  provider: P;
  modelId: string | null;
  /** The entry whose address the user types. */
  custom: boolean;
  baseUrl: string;
  /** The model id typed for a custom entry. */
  customModelId: string;
  apiKey: string;
  /** The key as it is used: pasted keys often carry a space or a line break. */
  key: string;
  testState: KeyTestState;
  testError: string;
  saving: boolean;
  saveError: string;
  /** Chooses the listed provider of that id with the model given, else its first. */
  choose: (id: string, modelId?: string) => void;
  setModelId: (id: string) => void;
  editBaseUrl: (v: string) => void;
  editCustomModelId: (v: string) => void;
  editKey: (v: string) => void;
  /** What keeps the fields from being used: a blank key (worded by the caller) or a custom entry's blank address. */
  problem: (blankKey: string) => string | null;
  /** Shows `problem` as the test's failure, or runs `call`; a rejection is shown as `failure` words it. */
  runTest: (problem: string | null, call: () => Promise<unknown>, failure: (e: unknown) => string) => Promise<void>;
  /** As `runTest` for the save; after success the form stays saving, as it is about to go. */
  runSave: (problem: string | null, call: () => Promise<unknown>, failure: (e: unknown) => string) => Promise<void>;
}

export function useProviderForm<P extends ProviderChoice>(
  providers: readonly P[],
  initial: P,
  initialModel: string | null,
  /** The id of the entry whose address the user types; null where the form offers none. */
  customId: string | null,
): ProviderForm<P> {
  const [provider, setProvider] = useState<P>(initial);
  const [modelId, setModelId] = useState<string | null>(initialModel);
  const [baseUrl, setBaseUrl] = useState("");
  const [customModelId, setCustomModelId] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [testState, setTestState] = useState<KeyTestState>("idle");
  const [testError, setTestError] = useState("");
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  // A test or save may answer after the form has gone.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const fail = (text: string) => {
    setTestError(text);
    setTestState("failed");
  };

  return {
    provider,
    modelId,
    custom: provider.id === customId,
    baseUrl,
    customModelId,
    apiKey,
    key: apiKey.trim(),
    testState,
    testError,
    saving,
    saveError,
    choose: (id, model) => {
      const next = providers.find((p) => p.id === id);
      if (!next) return;
      setProvider(next);
      setModelId(next.models.find((m) => m.id === model)?.id ?? next.models[0]?.id ?? null);
      setTestState("idle");
      setTestError("");
    },
    setModelId,
    editBaseUrl: (v) => {
      setBaseUrl(v);
      setTestState("idle");
    },
    editCustomModelId: (v) => {
      setCustomModelId(v);
      setSaveError("");
    },
    editKey: (v) => {
      setApiKey(v);
      setTestState("idle");
      setTestError("");
      setSaveError("");
    },
    problem: (blankKey) => {
      if (apiKey.trim() === "") return blankKey;
      if (provider.id === customId && baseUrl.trim() === "") return "自定义模式需要填写 API Base URL";
      return null;
    },
    runTest: async (problem, call, failure) => {
      if (problem) return fail(problem);
      setTestState("testing");
      setTestError("");
      try {
        await call();
        if (alive.current) setTestState("success");
      } catch (e) {
        if (alive.current) fail(failure(e));
      }
    },
    runSave: async (problem, call, failure) => {
      if (problem) return setSaveError(problem);
      setSaving(true);
      setSaveError("");
      try {
        await call();
      } catch (e) {
        if (!alive.current) return;
        setSaveError(failure(e));
        setSaving(false);
      }
    },
  };
}

export interface ProviderFieldsProps<P extends ProviderChoice> {
  form: ProviderForm<P>;
  providers: readonly P[];
  /** Prefix of the address field's element id. */
  idPrefix: string;
  /** Label colours for a light dialog rather than a dark card. */
  light?: boolean;
  /** Beside the key's label, e.g. a link to the provider's key page. */
  keyLink?: ReactNode;
  keyRef?: Ref<HTMLInputElement>;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
}

const fieldClass =
  "w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]";

export function ProviderFields<P extends ProviderChoice>({
  form,
  providers,
  idPrefix,
  light = false,
  keyLink,
  keyRef,
  onKeyDown,
}: ProviderFieldsProps<P>) {
  const labelText = `text-xs font-semibold ${light ? "text-gray-700" : "text-gray-300"}`;
  const label = `mb-1.5 block ${labelText}`;
  const { provider, custom } = form;
  return (
    <>
      <div>
        <span className={label}>模型提供商</span>
        <Dropdown
          label="模型提供商"
          choices={providers.map((p) => ({ id: p.id, label: p.name }))}
          value={provider.id}
          display={provider.name}
          placeholder="选择提供商"
          onChange={form.choose}
        />
      </div>
      {!custom && provider.models.length > 0 && (
        <div>
          <span className={label}>模型</span>
          <Dropdown
            label="模型"
            choices={provider.models.map((m) => ({ id: m.id, label: m.name }))}
            value={form.modelId}
            placeholder="选择模型"
            onChange={form.setModelId}
          />
        </div>
      )}
      {custom && (
        <div>
          <label className={label} htmlFor={`${idPrefix}-base-url`}>
            API Base URL
          </label>
          <input
            id={`${idPrefix}-base-url`}
            className={fieldClass}
            value={form.baseUrl}
            placeholder={CUSTOM_BASE_URL_EXAMPLE}
            onChange={(e) => form.editBaseUrl(e.target.value)}
          />
        </div>
      )}
      {custom && (
        <div>
          <label className={label} htmlFor={`${idPrefix}-model-id`}>
            模型 ID
          </label>
          <input
            id={`${idPrefix}-model-id`}
            className={fieldClass}
            value={form.customModelId}
            placeholder="输入模型 ID"
            onChange={(e) => form.editCustomModelId(e.target.value)}
          />
        </div>
      )}
      <div>
        <div className="mb-1.5 flex items-center justify-between">
          <span className={labelText}>API Key</span>
          {keyLink}
        </div>
        <KeyField
          ref={keyRef}
          value={form.apiKey}
          placeholder={custom ? CUSTOM_KEY_EXAMPLE : "输入你的 API Key"}
          onChange={form.editKey}
          onKeyDown={onKeyDown}
        />
      </div>
    </>
  );
}
