import { Check, Copy, Globe, Loader2, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { showToast } from "../../kit";
import type { BrowserBridgeInstall } from "../../native";
import { errorText } from "../../shared";
import { openExtensionsPage, prepareBrowserBridge, registerBrowserBridge } from "./vuvuzivazaActions";

/** Prepares the browser-extension package each time it opens and guides the unpacked install by hand. */
export function BrowserBridgePanel() {
  const [result, setResult] = useState<BrowserBridgeInstall | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void (async () => {
      try {
        const r = await prepareBrowserBridge(false);
        if (live.current) setResult(r);
      } catch (e) {
        if (live.current) setError(errorText(e));
      }
      await registerBrowserBridge();
    })();
    return () => {
      live.current = false;
    };
  }, []);

  const ready = Boolean(result?.extensionDir) && error === "";

  const prepare = async () => {
    setBusy(true);
    setError("");
    try {
      const r = await prepareBrowserBridge(true);
      if (!live.current) return;
      setResult(r);
      await registerBrowserBridge();
      showToast("已重新准备好浏览器控件", "success");
    } catch (e) {
      if (!live.current) return;
      setError(errorText(e));
      showToast("准备失败，请看下方说明", "error");
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const copyDir = async (): Promise<boolean> => {
    const dir = result?.extensionDir;
    if (!dir) return false;
    try {
      await navigator.clipboard.writeText(dir);
      setCopied(true);
      setTimeout(() => live.current && setCopied(false), 2000);
      return true;
    } catch {
      showToast("复制失败，请手动选中复制", "error");
      return false;
    }
  };

  const openExtensions = async () => {
    try {
      await openExtensionsPage();
      showToast("已尝试打开扩展页；没反应就手动打开 chrome://extensions", "success");
    } catch {
      // The window's opener admits only web and mail addresses, so this is the usual way.
      if (await copyDir()) showToast("已复制扩展路径 —— 请手动打开 chrome://extensions 粘贴", "success");
    }
  };

  return (
    <section className="rounded-lg bg-[#2B2D31] p-5" data-testid="browser-bridge">
      <h3 className="mb-1 flex items-center gap-2 text-base font-semibold text-white">
        <Globe className="h-5 w-5" />
        浏览器连接
      </h3>
      <p className="mb-4 text-sm text-gray-400">让乌玛罗的机器人操控你自己电脑上的 Chrome —— 带着你已登录的账号，不用重新登录、不用 API key。</p>
      {error && (
        <p role="alert" className="mb-3 break-all rounded bg-rose-500/10 px-3 py-2 text-sm text-rose-300">
          {`准备过程中出了点问题：${error}`}
        </p>
      )}
      {ready ? (
        <div className="space-y-3 text-sm">
          <button type="button" className="rounded bg-[#5865F2] px-4 py-2 text-white hover:bg-[#4752C4]" onClick={() => void openExtensions()}>
            安装乌玛罗浏览器控件
          </button>
          <div>
            <div className="mb-1 text-xs text-gray-400">扩展目录（在浏览器里要选的就是这个）</div>
            <div className="flex items-center gap-2 rounded bg-[#1E1F22] px-3 py-2">
              <span className="min-w-0 flex-1 truncate font-mono text-gray-200" data-testid="extension-dir">
                {result?.extensionDir}
              </span>
              <button type="button" title="复制路径" aria-label="复制路径" className="text-gray-400 hover:text-white" onClick={() => void copyDir()}>
                {copied ? <Check className="h-4 w-4 text-green-500" /> : <Copy className="h-4 w-4" />}
              </button>
            </div>
          </div>
          <div className="space-y-1 text-gray-300">
            <p>安装步骤（只需做一次）：</p>
            <p>
              1. 打开浏览器，地址栏输入 <code className="rounded bg-[#1E1F22] px-1">chrome://extensions</code>（Edge 用{" "}
              <code className="rounded bg-[#1E1F22] px-1">edge://extensions</code>）
            </p>
            <p>2. 打开右上角的「开发者模式」</p>
            <p>3. 点「加载已解压的扩展程序」，选中上面那个目录</p>
            <p className="text-gray-500">这一步浏览器强制要求手动完成，任何软件都无法替你点击 —— 不是乌玛罗没装好。</p>
          </div>
          <div className="flex items-center gap-3">
            <button
              type="button"
              disabled={busy}
              className="flex items-center gap-1 rounded bg-[#404249] px-3 py-1.5 text-white hover:bg-[#4E5058] disabled:opacity-50"
              onClick={() => void prepare()}
            >
              <RefreshCw className={`h-4 w-4 ${busy ? "animate-spin" : ""}`} />
              重新准备
            </button>
            <span className="text-xs text-gray-500">{busy ? "正在重新准备…" : "装好后如果没生效，点这里重新准备一次"}</span>
          </div>
        </div>
      ) : (
        <button
          type="button"
          disabled={busy}
          className="flex w-full items-center justify-center gap-2 rounded bg-[#5865F2] px-4 py-2.5 text-sm text-white hover:bg-[#4752C4] disabled:opacity-60"
          onClick={() => void prepare()}
        >
          {busy ? (
            <>
              <Loader2 className="h-4 w-4 animate-spin" />
              正在准备…
            </>
          ) : (
            "准备乌玛罗浏览器控件"
          )}
        </button>
      )}
    </section>
  );
}
