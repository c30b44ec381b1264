import { ArrowRight, X } from "lucide-react";
import { useState } from "react";
import type { UpdateCheck } from "../../native";
import { packageAddress, platformLook } from "./display";
import { InstallProgress, useEstimatedProgress } from "./InstallProgress";
import { installUpdate } from "./updatesActions";
import { errorTextOr } from "../../shared";
import { DialogActions, ModalLayer } from "../../kit";

export interface UpdateDialogProps {
  updateInfo: UpdateCheck;
  /** Used only when the record names no platform. */
  platform: string;
  onClose: () => void;
  onUpdated: () => void;
}

function VersionBox({ label, version, testId, latest = false }: { label: string; version: string; testId: string; latest?: boolean }) {
  return (
    <div className={`rounded-lg px-4 py-2 text-center ${latest ? "bg-indigo-50" : "bg-gray-100"}`}>
      <div className={`text-xs ${latest ? "text-indigo-500" : "text-gray-500"}`}>{label}</div>
      <div className={`font-mono text-sm ${latest ? "font-semibold text-indigo-700" : "text-gray-800"}`} data-testid={testId}>
        {version}
      </div>
    </div>
  );
}

/** The new version and its installation. */
export function UpdateDialog({ updateInfo, platform: fallbackPlatform, onClose, onUpdated }: UpdateDialogProps) {
  const platform = updateInfo.platform ? updateInfo.platform : fallbackPlatform;
  const look = platformLook(platform);
  const address = packageAddress(updateInfo, platform);
  const needPassword = updateInfo.need_sudo === true;
  const changelog = Array.isArray(updateInfo.changelog) ? updateInfo.changelog : [];

  const [password, setPassword] = useState("");
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  const estimate = useEstimatedProgress();

  const canInstall = !installing && (needPassword ? password !== "" : address !== "");

  const close = () => {
    // The password lives no longer than the dialog, even where a caller keeps the dialog mounted.
    setPassword("");
    onClose();
  };

  const install = async () => {
    if (installing) return;
    if (needPassword && password === "") return;
    if (address === "") {
      setError("当前平台无可用的安装包");
      return;
    }
    setInstalling(true);
    setError("");
    estimate.start();
    try {
      await installUpdate(address, needPassword ? password : "", updateInfo.package_type || "deb");
      estimate.finish();
      onUpdated();
    } catch (e) {
      estimate.stop();
      setError(errorTextOr(e, "安装失败"));
    } finally {
      setInstalling(false);
    }
  };

  return (
    <ModalLayer
      shade="bg-black/60"
      testId="update-dialog"
      backdropTestId="update-backdrop"
      onBackdrop={() => {
        if (!installing) close();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-title"
        className="relative w-full max-w-[28rem] rounded-xl bg-white p-6 shadow-2xl"
      >
        {!installing && (
          <button type="button" aria-label="关闭" className="absolute right-4 top-4 text-gray-400 hover:text-gray-600" onClick={close}>
            <X className="h-5 w-5" />
          </button>
        )}
        <h2 id="update-title" className="flex items-center gap-2 text-lg font-semibold text-gray-900">
          <span aria-hidden="true">{look.icon}</span>
          发现新版本
        </h2>

        <div className="mt-4 flex items-center justify-center gap-3">
          <VersionBox label="当前版本" version={updateInfo.current_version} testId="update-current" />
          <ArrowRight className="h-5 w-5 text-gray-400" />
          <VersionBox label="最新版本" version={updateInfo.latest_version} testId="update-latest" latest />
        </div>
        <p className="mt-3 text-sm text-gray-600">当前系统：{look.name}</p>

        {changelog.length > 0 && (
          <div className="mt-4">
            <h3 className="text-sm font-semibold text-gray-800">更新内容</h3>
            <ul
              className="mt-2 max-h-[280px] space-y-1 overflow-y-auto rounded-lg bg-gray-50 p-3 text-sm text-gray-700"
              data-testid="update-changelog"
            >
              {changelog.map((line, i) => (
                <li key={i} className="whitespace-pre-wrap break-words">
                  • {String(line)}
                </li>
              ))}
            </ul>
          </div>
        )}

        {error && (
          <div role="alert" className="mt-4 whitespace-pre-wrap break-words rounded-lg border border-rose-200 bg-rose-50 p-3 text-sm text-rose-700">
            {error}
          </div>
        )}

        {installing ? (
          <InstallProgress progress={estimate.progress} platformName={look.name} />
        ) : needPassword ? (
          <input
            type="password"
            autoComplete="off"
            placeholder="输入 sudo 密码以安装更新"
            className="mt-4 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none focus:border-indigo-500"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && canInstall) void install();
            }}
          />
        ) : (
          <p className="mt-4 text-sm text-gray-500">点击按钮将下载并打开安装包</p>
        )}

        <DialogActions
          className="mt-5"
          cancelText="以后再说"
          confirmText="安装更新"
          cancelDisabled={installing}
          confirmDisabled={!canInstall}
          onCancel={close}
          onConfirm={() => void install()}
        />
      </div>
    </ModalLayer>
  );
}
