import { useEffect, useState, type ReactNode } from "react";
import { Switch } from "../../kit";
import { DEFAULT_TIMEOUT_MS, serviceBaseUrl, TOKEN_NOT_DETECTED } from "../../native";
import { detectGatewayToken, factoryReset, resetAllSettings, saveGatewaySettings, storedGatewayForm, storedGatewayToken } from "./advancedActions";

const SAMPLE_TOKEN_PLACEHOLDER = "9f3c2a7be41d08c65f2e9a1b7d3c4e8...";

const EXPERIMENTS = [
  { label: "新功能体验", hint: "体验最新开发的功能" },
  { label: "AI增强模式", hint: "启用AI驱动的增强功能" },
  { label: "性能模式", hint: "优化性能以提升响应速度" },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-lg bg-[#2B2D31] p-4">
      <h3 className="mb-3 text-sm font-semibold text-white">{title}</h3>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

// The dialog is dark: the palette of the sign-in screens.
const inputClass =
  "w-full rounded-md border border-[#1E1F22] bg-[#1E1F22] px-3 py-2 text-sm text-gray-100 placeholder-gray-400 outline-none focus:border-[#5865F2]";
const labelClass = "mb-1 block text-xs font-semibold text-gray-300";
const itemClass = "text-sm text-gray-100";
const hintClass = "text-xs text-gray-400";

/** The "advanced" section of the settings dialog: service address, gateway token, resets. */
export function AdvancedPage() {
  const [experiments, setExperiments] = useState([false, false, false]);
  const [apiUrl, setApiUrl] = useState("");
  const [gwToken, setGwToken] = useState("");
  const [timeout, setTimeoutMs] = useState(String(DEFAULT_TIMEOUT_MS));
  const [detected, setDetected] = useState<string | null>(null);

  useEffect(() => {
    const saved = storedGatewayForm();
    setApiUrl(saved.apiUrl);
    setGwToken(saved.gwToken);
    setTimeoutMs(saved.timeout);
    let live = true;
    void detectGatewayToken().then((detection) => {
      // no detection: the field stays as stored
      if (!live || !detection) return;
      const { token } = detection;
      setDetected(token);
      if (token && token !== TOKEN_NOT_DETECTED && !storedGatewayToken()) setGwToken(token);
    });
    return () => {
      live = false;
    };
  }, []);

  const save = () => saveGatewaySettings(apiUrl, gwToken, timeout);

  const tokenDetected = detected !== null && detected !== "" && detected !== TOKEN_NOT_DETECTED;

  return (
    <div className="space-y-4" data-testid="advanced-page">
      <div>
        <h2 className="text-lg font-semibold text-white">高级</h2>
        <p className="text-sm text-gray-400">网关、实验功能等高级设置</p>
      </div>

      <Section title="实验功能">
        {EXPERIMENTS.map((x, i) => (
          <div key={x.label} className="flex items-center justify-between">
            <div>
              <div className={itemClass}>{x.label}</div>
              <div className={hintClass}>{x.hint}</div>
            </div>
            <Switch label={x.label} on={experiments[i]} onChange={(v) => setExperiments((list) => list.map((old, j) => (j === i ? v : old)))} />
          </div>
        ))}
      </Section>

      <Section title="网关设置">
        <label className="block">
          <span className={labelClass}>Gateway Token</span>
          <input className={inputClass} value={gwToken} placeholder={SAMPLE_TOKEN_PLACEHOLDER} onChange={(e) => setGwToken(e.target.value)} />
          {tokenDetected && <span className="mt-1 block text-xs text-green-400">🔍 已自动检测到本机 Gateway token</span>}
          {detected === TOKEN_NOT_DETECTED && <span className="mt-1 block text-xs text-amber-400">⚠️ 未检测到本机 OpenClaw 配置，请手动填写</span>}
        </label>
        <label className="block">
          <span className={labelClass}>API地址</span>
          <input className={inputClass} value={apiUrl} placeholder={serviceBaseUrl} onChange={(e) => setApiUrl(e.target.value)} />
        </label>
        <label className="block">
          <span className={labelClass}>超时设置（毫秒）</span>
          <input className={inputClass} type="number" value={timeout} placeholder="30000" onChange={(e) => setTimeoutMs(e.target.value)} />
        </label>
        <button type="button" className="rounded-md bg-[#5865F2] px-4 py-2 text-sm font-medium text-white hover:bg-[#4752C4]" onClick={save}>
          保存设置
        </button>
      </Section>

      <Section title="重置与恢复">
        <div className="flex items-center justify-between">
          <div>
            <div className={itemClass}>重置所有设置</div>
            <div className={hintClass}>将所有设置恢复为默认值</div>
          </div>
          <button
            type="button"
            className="rounded-md bg-[#4E5058] px-3 py-1.5 text-sm text-white hover:bg-[#6D6F78]"
            onClick={() => void resetAllSettings()}
          >
            重置
          </button>
        </div>
        <div className="flex items-center justify-between">
          <div>
            <div className={itemClass}>恢复出厂设置</div>
            <div className={hintClass}>删除所有数据并重置应用</div>
          </div>
          <button
            type="button"
            className="rounded-md border border-red-500/40 bg-red-500/15 px-3 py-1.5 text-sm text-red-300 hover:bg-red-500/25"
            onClick={() => void factoryReset()}
          >
            恢复
          </button>
        </div>
      </Section>
    </div>
  );
}
