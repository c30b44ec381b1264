import { Info, Loader2, RefreshCw } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { PageHeading } from "../../kit";
import { serviceBaseUrl, type UpdateCheck } from "../../native";
import { platformLabel, serverHost } from "./display";
import { checkForUpdate, loadAppVersion, loadPlatform } from "./updatesActions";
import { UpdateDialog } from "./UpdateDialog";

type Status = "checking" | "available" | "latest" | "error";

const BADGES: Record<Status, string> = {
  checking: "🔄 检查中",
  latest: "✅ 已是最新",
  available: "⬆ 有新版本",
  error: "❌ 检查失败",
};

/** The settings section "version": the running version and a check the user starts. */
export function VersionPage() {
  const [version, setVersion] = useState("...");
  const [platform, setPlatform] = useState("linux");
  const [status, setStatus] = useState<Status | null>(null);
  const [info, setInfo] = useState<UpdateCheck | null>(null);
  const [failure, setFailure] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    let live = true;
    void loadAppVersion().then((v) => live && setVersion(v));
    void loadPlatform().then((p) => live && setPlatform(p));
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setStatus("checking");
    const outcome = await checkForUpdate();
    if ("record" in outcome) {
      setInfo(outcome.record);
      setStatus(outcome.record.has_update === true ? "available" : "latest");
    } else {
      setFailure(outcome.failure);
      setStatus("error");
    }
  };

  const latest = info?.latest_version ? `v${info.latest_version}` : "最新";
  let button: { text: ReactNode; spin?: boolean; onClick?: () => void };
  if (status === "checking") button = { text: "检查中...", spin: true };
  else if (dialogOpen) button = { text: "安装中...", spin: true };
  else if (status === "available")
    button = {
      text: `升级到 ${latest}`,
      onClick: () => {
        if (info?.download_url) setDialogOpen(true);
      },
    };
  else if (status === "latest") button = { text: "已是最新版本" };
  else if (status === "error") button = { text: "重试", onClick: () => void check() };
  else button = { text: "升级检查", onClick: () => void check() };

  return (
    <div className="space-y-5" data-testid="version-page">
      <PageHeading icon={<RefreshCw className="h-5 w-5 text-indigo-400" />} title="版本升级" subtitle="检查并管理乌玛罗的版本更新" />

      <div className="flex gap-3 rounded-lg border border-indigo-500/40 bg-indigo-500/10 p-4 text-sm">
        <Info className="mt-0.5 h-5 w-5 shrink-0 text-indigo-300" />
        <div>
          <div className="font-semibold text-indigo-200">保持更新</div>
          <p className="mt-1 text-gray-300">定期更新乌玛罗以获取最新功能、性能优化和安全修复。升级前建议备份重要数据。</p>
        </div>
      </div>

      <section className="rounded-lg border border-[#3F4147] bg-[#2B2D31] p-5">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h3 className="text-base font-semibold text-white">乌玛罗版本</h3>
            <p className="mt-1 text-sm text-gray-400">Corvel Client</p>
          </div>
          <div className="rounded-lg bg-[#1E1F22] px-4 py-2 text-center">
            <div className="text-[10px] font-bold tracking-widest text-gray-500">VERSION</div>
            <div className="font-mono text-lg text-white" data-testid="version-box">
              v{version}
            </div>
          </div>
        </div>

        <dl className="mt-4 divide-y divide-[#3F4147] text-sm">
          {[
            ["平台", platformLabel(platform)],
            ["当前版本", `v${version}`],
            ["服务器", serverHost(serviceBaseUrl)],
          ].map(([label, value]) => (
            <div key={label} className="flex justify-between gap-4 py-2">
              <dt className="text-gray-400">{label}</dt>
              <dd className="truncate text-gray-200">{value}</dd>
            </div>
          ))}
        </dl>

        <div className="mt-4 flex flex-wrap items-center gap-3">
          <button
            type="button"
            disabled={!button.onClick}
            className="flex items-center gap-2 rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50"
            onClick={button.onClick}
          >
            {button.spin && <Loader2 className="h-4 w-4 animate-spin" />}
            {button.text}
          </button>
          {status && (
            <span className="text-sm text-gray-300" data-testid="version-status">
              {BADGES[status]}
              {status === "available" && <span className="ml-2 text-indigo-300">最新: v{info?.latest_version}</span>}
            </span>
          )}
          {status === "error" && failure !== "" && (
            <p className="w-full break-words text-sm text-red-300" data-testid="version-failure">
              {failure}
            </p>
          )}
        </div>
      </section>

      {dialogOpen && info && (
        <UpdateDialog updateInfo={info} platform={platform} onClose={() => setDialogOpen(false)} onUpdated={() => setDialogOpen(false)} />
      )}
    </div>
  );
}
