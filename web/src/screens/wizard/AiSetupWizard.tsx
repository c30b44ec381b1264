// The first-start model wizard: until a gateway token and a model provider exist, the user picks a
// provider and a model, tests a key and writes the provider into the gateway's configuration. An
// openclaw.json that cannot be read asks for nothing: the wizard names it and goes on once it is mended.
import { CheckCircle2, FileWarning, Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { LAYER, ProviderFields, type ProviderForm, useProviderForm } from "../../kit";
import { baseUrlOf, chosenModel, CUSTOM_ID, CUSTOM_MODEL_MISSING, PRESETS, webAddress, WIZARD_CUSTOM, type ProviderEntry } from "../../native";
import { errorTextOr } from "../../shared";
import {
  awaitReadable,
  checkConfigured,
  loadCatalogue,
  openKeyPage,
  saveProvider,
  startWindowDrag,
  testConnection,
  unreadableText,
  type Configuration,
} from "./wizardActions";

const DETECT_DELAY_MS = 800;
const FOCUS_DELAY_MS = 300;
const COMPLETE_DELAY_MS = 1500;

type Step = "detect" | "unreadable" | "config";

const INITIAL_PROVIDER = PRESETS.find((p) => p.id === "minimax") ?? PRESETS[0];
const INITIAL_MODEL = "MiniMax-M3";

const wait = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

/**
 * The dark full-window backdrop with two blurred colour spots; its top 40 px move the window. The spots
 * reach past the window: their overflow is clipped, not hidden, since a hidden overflow can still be
 * scrolled by the browser (a focused control's box changing), which lifted the whole screen.
 */
function Backdrop({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className={`fixed inset-0 ${LAYER.screen} overflow-clip bg-gradient-to-br from-[#1E1F22] via-[#232428] to-[#111214]`} data-testid={testId}>
      <div className="pointer-events-none absolute -left-24 -top-24 h-80 w-80 rounded-full bg-[#5865F2]/25 blur-3xl" />
      <div className="pointer-events-none absolute -bottom-24 -right-24 h-80 w-80 rounded-full bg-fuchsia-500/20 blur-3xl" />
      <div
        data-drag-region
        className="absolute inset-x-0 top-0 z-10 h-10"
        onMouseDown={(e) => {
          if (e.button === 0) startWindowDrag();
        }}
      />
      {/* The card's top stays put (about centred for the bare form); a result box grows it downwards
          instead of lifting the whole card. The padding keeps a control scrolled into view clear of the
          card's foot, which stays at the window's foot. */}
      <div className="absolute inset-x-0 top-10 bottom-0 scroll-pb-24 overflow-y-auto">
        <div className="flex min-h-full items-start justify-center p-4 pt-[max(1rem,calc(50vh-18rem))]">{children}</div>
      </div>
    </div>
  );
}

function ResultBox({ kind, children }: { kind: "ok" | "error"; children: ReactNode }) {
  return kind === "ok" ? (
    <div
      role="status"
      className="flex items-center gap-2 rounded-md border border-emerald-500/40 bg-emerald-500/15 px-3 py-2 text-sm text-emerald-300"
    >
      <CheckCircle2 className="h-4 w-4 shrink-0" />
      {children}
    </div>
  ) : (
    <div
      role="alert"
      className="ulmaro-shake-small rounded-md border border-red-500/40 bg-red-500/15 px-3 py-2 text-sm text-red-300 [overflow-wrap:anywhere]"
    >
      {children}
    </div>
  );
}

/**
 * `onShown` runs once the form has been painted and the page is free for input again: work the form does
 * not need can start then.
 */
export function AiSetupWizard({ onComplete, onShown }: { onComplete: () => void; onShown?: () => void }) {
  const [step, setStep] = useState<Step>("detect");
  // Why the configuration cannot be read (a file the native side cannot parse, named with its line).
  const [problem, setProblem] = useState("");
  const [providers, setProviders] = useState<ProviderEntry[]>([...PRESETS, WIZARD_CUSTOM]);
  const form = useProviderForm(providers, INITIAL_PROVIDER, INITIAL_MODEL, CUSTOM_ID);
  // The form shows a provider of the list: once the service's catalogue replaces the presets, the choice
  // moves to the catalogue's entry of that id (its model kept where it has it), else to the first.
  useEffect(() => {
    if (providers.includes(form.provider)) return;
    const next = providers.find((p) => p.id === form.provider.id) ?? providers[0];
    form.choose(next.id, form.modelId ?? undefined);
  }, [providers, form]);
  const keyInput = useRef<HTMLInputElement>(null);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;
  const shownRef = useRef(onShown);
  shownRef.current = onShown;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    void loadCatalogue().then((catalogue) => {
      if (alive.current && catalogue.length > 0) setProviders([...catalogue, WIZARD_CUSTOM]);
    });

    let focusTimer: ReturnType<typeof setTimeout> | undefined;
    void (async () => {
      await wait(DETECT_DELAY_MS);
      if (!alive.current) return;
      let found: Configuration | null = await checkConfigured();
      if (found.state === "unreadable" && alive.current) {
        setProblem(found.problem);
        setStep("unreadable");
        found = await awaitReadable(() => alive.current, setProblem);
        if (found) console.log("[AI Wizard] The configuration can be read again");
      }
      if (!found || !alive.current) return;
      if (found.state === "configured") {
        console.log("[AI Wizard] AI provider already configured, skipping");
        completeRef.current();
        return;
      }
      setStep("config");
      focusTimer = setTimeout(() => keyInput.current?.focus(), FOCUS_DELAY_MS);
    })();
    return () => {
      alive.current = false;
      clearTimeout(focusTimer);
    };
  }, []);

  // One console line once the form (or the unreadable file's notice) has been painted and the page is free
  // for input again (a task after the frame that drew it): start-up measurements wait for it, and so does the
  // gateway's connect, which names the unreadable file and links by itself once it is mended.
  useEffect(() => {
    if (step === "detect") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        console.log(step === "config" ? "[AI Wizard] Configuration form shown" : "[AI Wizard] Unreadable configuration shown");
        shownRef.current?.();
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [step]);

  return (
    <Backdrop testId="ai-setup-wizard">
      {step === "detect" ? (
        <div className="flex flex-col items-center text-center" data-testid="wizard-detect">
          <div className="mb-5 animate-bounce text-6xl">🤖</div>
          <h1 className="mb-2 text-2xl font-bold text-white">正在初始化乌玛罗</h1>
          <p className="mb-6 text-sm text-gray-300">正在检测 OpenClaw Gateway 连接与可用模型</p>
          <Loader2 className="mb-3 h-7 w-7 animate-spin text-[#8B93FF]" />
          <p className="text-xs text-gray-400">请稍候…</p>
        </div>
      ) : step === "unreadable" ? (
        <UnreadableCard problem={problem} onSkip={() => completeRef.current()} />
      ) : (
        <ConfigCard
          form={form}
          providers={providers}
          keyInput={keyInput}
          onSaved={() =>
            setTimeout(() => {
              if (alive.current) completeRef.current();
            }, COMPLETE_DELAY_MS)
          }
          onSkip={() => completeRef.current()}
        />
      )}
    </Backdrop>
  );
}

/** An openclaw.json that cannot be read: where, and that the wizard goes on once it is mended. */
function UnreadableCard({ problem, onSkip }: { problem: string; onSkip: () => void }) {
  return (
    <div className="ulmaro-rise w-full max-w-[30rem] rounded-xl bg-[#313338] px-6 py-5 shadow-2xl" data-testid="wizard-unreadable">
      <div className="mb-4 text-center">
        <FileWarning className="mx-auto mb-2 h-10 w-10 text-amber-300" />
        <h1 className="text-xl font-bold text-white">配置文件无法读取</h1>
        <p className="mt-1 text-sm text-gray-300">无需重新配置：修正下面指出的位置即可</p>
      </div>
      <div className="space-y-3">
        <ResultBox kind="error">{unreadableText(problem)}</ResultBox>
        <p className="text-sm text-gray-300">修正并保存该文件后，乌玛罗会自动连接 Gateway 并继续，无需重新启动。</p>
        <p className="flex items-center justify-center gap-2 text-xs text-gray-400">
          <Loader2 className="h-4 w-4 animate-spin text-[#8B93FF]" />
          正在等待文件修正…
        </p>
      </div>
      <div className="mt-4 text-center">
        <button type="button" className="text-xs text-gray-300 underline hover:text-white" onClick={onSkip}>
          跳过，稍后配置
        </button>
      </div>
    </div>
  );
}

interface ConfigCardProps {
  form: ProviderForm<ProviderEntry>;
  providers: ProviderEntry[];
  keyInput: RefObject<HTMLInputElement | null>;
  /** The provider is written into the gateway's configuration. */
  onSaved: () => void;
  onSkip: () => void;
}

/** The wizard's form: a provider, a model and a key; the key is tested before the provider is written. */
function ConfigCard({ form, providers, keyInput, onSaved, onSkip }: ConfigCardProps) {
  const { provider, testState } = form;
  const model = chosenModel(provider, form.modelId, form.customModelId);
  const baseUrl = baseUrlOf(provider, form.baseUrl);
  const docsUrl = webAddress(provider.docsUrl);

  const test = () =>
    form.runTest(
      form.problem("请先输入 API Key"),
      async () => {
        await testConnection(provider, form.key, baseUrl);
      },
      (e) => errorTextOr(e, "连接测试失败"),
    );

  const save = () =>
    form.runSave(
      form.problem("请输入 API Key") ??
        (form.custom && !model ? CUSTOM_MODEL_MISSING : null) ??
        (testState !== "success" ? "请先通过连接测试" : null),
      async () => {
        await saveProvider(provider, form.key, baseUrl, model);
        onSaved();
      },
      (e) => errorTextOr(e, "保存配置失败"),
    );

  const testing = testState === "testing";
  // On a short window (700 px and less) the card drops its emblem and closes up, so that the custom
  // provider's longer form still fits with its result box and foot.
  return (
    <div
      className="ulmaro-rise w-full max-w-[30rem] rounded-xl bg-[#313338] px-6 py-5 shadow-2xl [@media(max-height:700px)]:py-4"
      data-testid="wizard-form"
    >
      <div className="mb-4 text-center [@media(max-height:700px)]:mb-3">
        <div className="mb-2 inline-block animate-bounce text-4xl [@media(max-height:700px)]:hidden">⚡</div>
        <h1 className="text-xl font-bold text-white">AI 配置向导</h1>
        <p className="mt-1 text-sm text-gray-300">配置 AI 模型提供商以激活乌玛罗的智能功能</p>
      </div>
      <div className="space-y-3 [@media(max-height:700px)]:space-y-2">
        <ProviderFields
          form={form}
          providers={providers}
          idPrefix="wizard"
          keyRef={keyInput}
          keyLink={
            docsUrl && (
              <button type="button" className="text-xs text-[#8B93FF] hover:underline" onClick={() => openKeyPage(docsUrl)}>
                获取 Key
              </button>
            )
          }
          onKeyDown={(e) => {
            if (e.key === "Enter" && !testing) void test();
          }}
        />
        {testState === "success" && <ResultBox kind="ok">连接测试通过！API Key 有效。</ResultBox>}
        {testState === "failed" && form.testError && (
          <ResultBox key={form.testError} kind="error">
            {form.testError}
          </ResultBox>
        )}
        {form.saveError && (
          <ResultBox key={`save-${form.saveError}`} kind="error">
            {form.saveError}
          </ResultBox>
        )}
        <div className="flex gap-3">
          <button
            type="button"
            disabled={form.key === "" || testing}
            className="flex flex-1 items-center justify-center gap-2 rounded-md bg-[#4E5058] py-2.5 text-sm font-medium text-white hover:bg-[#6D6F78] disabled:cursor-not-allowed disabled:opacity-60"
            onClick={() => void test()}
          >
            {testing && <Loader2 className="h-4 w-4 animate-spin" />}
            {testing ? "测试中..." : testState === "success" ? "测试通过" : "测试连接"}
          </button>
          <button
            type="button"
            disabled={form.key === "" || testState !== "success" || form.saving}
            className="flex flex-1 items-center justify-center gap-2 rounded-md bg-[#5865F2] py-2.5 text-sm font-medium text-white hover:bg-[#4752C4] disabled:cursor-not-allowed disabled:opacity-60"
            onClick={() => void save()}
          >
            {form.saving ? "保存中..." : "完成配置"}
          </button>
        </div>
      </div>
      {/* Stuck to the window's foot while the card runs past it (a long notice or result on a short
          window), so that skipping never needs a scroll. */}
      <div className="sticky bottom-0 -mx-6 -mb-5 rounded-b-xl bg-[#313338] px-6 pb-5 pt-4 text-center [@media(max-height:700px)]:-mb-4 [@media(max-height:700px)]:pb-4 [@media(max-height:700px)]:pt-3">
        <p className="text-xs text-gray-400">此配置将写入本机 OpenClaw Gateway，用于驱动乌玛罗的 AI 功能。</p>
        <button type="button" className="mt-2 text-xs text-gray-300 underline hover:text-white" onClick={onSkip}>
          跳过，稍后配置
        </button>
      </div>
    </div>
  );
}
