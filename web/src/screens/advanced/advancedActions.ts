// The advanced section's calls: the gateway settings as stored and saved (local storage, mirrored into the
// app-config file), the token the local gateway's configuration holds, and the two resets.
import { confirmDialog, showToast } from "../../kit";
import { APP_CONFIG_KEYS, commands, DEFAULT_TIMEOUT_MS, readGatewaySettings, serviceBaseUrl, STORAGE_KEYS, writeGatewaySettings } from "../../native";

/** The form's fields as stored, the defaults where nothing is. */
export function storedGatewayForm(): { apiUrl: string; gwToken: string; timeout: string } {
  const saved = readGatewaySettings();
  return { apiUrl: saved.apiUrl ?? serviceBaseUrl, gwToken: saved.gwToken ?? "", timeout: String(saved.timeout ?? DEFAULT_TIMEOUT_MS) };
}

export const storedGatewayToken = (): string | undefined => readGatewaySettings().gwToken;

/** What the native side read from the local gateway's configuration; null when it could not ask. */
export function detectGatewayToken(): Promise<{ token: string } | null> {
  return commands.getOpenclawToken().then(
    (token) => ({ token }),
    () => null,
  );
}

export async function saveGatewaySettings(apiUrl: string, gwToken: string, timeout: string): Promise<void> {
  const timeoutMs = Number(timeout) || DEFAULT_TIMEOUT_MS;
  writeGatewaySettings({ apiUrl, gwToken, timeout: timeoutMs });
  try {
    await commands.writeCorvelConfig(APP_CONFIG_KEYS.gateway, { apiUrl, gwToken });
  } catch {
    // the file is only a mirror of local storage
  }
  showToast("网关设置已保存", "success");
}

export async function resetAllSettings(): Promise<void> {
  const ok = await confirmDialog({ title: "重置所有设置", message: "确定要重置所有设置吗？", confirmText: "重置", danger: true });
  if (!ok) return;
  localStorage.removeItem(STORAGE_KEYS.legacyAuth);
  showToast("已重置所有设置，请刷新页面", "success");
}

/** Two confirmations, then everything the page stored is gone. */
export async function factoryReset(): Promise<void> {
  const first = await confirmDialog({
    title: "恢复出厂设置",
    message: "确定要恢复出厂设置吗？此操作不可逆！",
    confirmText: "恢复",
    danger: true,
  });
  if (!first) return;
  const second = await confirmDialog({
    title: "再次确认",
    message: "再次确认：所有数据将被永久删除！",
    confirmText: "确认删除",
    danger: true,
  });
  if (!second) return;
  localStorage.clear();
  showToast("已恢复出厂设置，请重启应用", "success");
}
