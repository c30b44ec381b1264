import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../../api";
import { commands, updateCommands, type UpdateCheck } from "../../native";
import { changeLines } from "./display";
import { errorText, errorTextOr } from "../../shared";

/** How long after start the automatic check waits, so it does not compete with the start-up itself. */
export const AUTO_CHECK_DELAY_MS = 3000;

export interface UpdateChecker {
  /** The last successful check; null before one. */
  updateInfo: UpdateCheck | null;
  platform: string;
  checking: boolean;
  /** The last failure's text; empty when none. */
  error: string;
  check: () => Promise<void>;
}

/**
 * Asks the native side whether a newer version exists. With `autoCheck`, one check runs a few seconds after
 * mounting; there is no periodic check.
 */
export function useUpdateChecker(autoCheck = false): UpdateChecker {
  const [updateInfo, setUpdateInfo] = useState<UpdateCheck | null>(null);
  const [platform, setPlatform] = useState("linux");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    commands
      .getPlatform()
      .then((info) => {
        if (mounted.current && typeof info?.platform === "string") setPlatform(info.platform);
      })
      .catch(() => {
        // the default "linux" stays
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  const check = useCallback(async () => {
    setChecking(true);
    setError("");
    try {
      let info = await updateCommands.checkUpdate();
      // The service's own change list is the fuller one; the checked record keeps its list without it.
      try {
        const lines = changeLines(((await apiClient.request("/api/corvel/version")) as { changelog?: unknown } | null)?.changelog);
        if (lines.length > 0) info = { ...info, changelog: lines };
      } catch (e) {
        console.warn("[useUpdateChecker] 获取服务端 changelog 失败，使用默认:", errorText(e));
      }
      if (mounted.current) setUpdateInfo(info);
    } catch (e) {
      if (mounted.current) setError(errorTextOr(e, "检查更新失败"));
    } finally {
      if (mounted.current) setChecking(false);
    }
  }, []);

  useEffect(() => {
    if (!autoCheck) return;
    const timer = setTimeout(() => void check(), AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [autoCheck, check]);

  return { updateInfo, platform, checking, error, check };
}
