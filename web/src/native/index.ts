export {
  invoke,
  shellOp,
  listen,
  hasBridge,
  appWindow,
  openUrl,
  revealItem,
  readClipboardText,
  readClipboardImage,
  shellFetch,
  SHELL_OPS,
  type ClipboardImage,
} from "./shell";
export { commands, TOKEN_NOT_DETECTED, type PlatformInfo, type CorvelHttpRequest, type CorvelHttpResponse } from "./commands";
export {
  modelCommands,
  type ModelDesc,
  type ConfiguredModel,
  type VideoModel,
  type VideoConfig,
  type VideoEntry,
  type WebSearchConfig,
  type WebSearchKeys,
  type ConnectionTest,
  type ProviderSetup,
} from "./modelCommands";
export { detectPlatform, platformFetch, nativeFetch, type PlatformKind } from "./platform";
export { getMachineHash, getDeviceName, getOS } from "./device";
export {
  serviceBaseUrl,
  resolveMediaUrl,
  DEFAULT_SERVICE_URL,
  GATEWAY_WS_URL,
  GATEWAY_HTTP_URL,
  STORAGE_KEYS,
  APP_CONFIG_KEYS,
  readGatewaySettings,
  writeGatewaySettings,
  readGatewayToken,
  readAppConfig,
  writeAppConfig,
  saveGatewaySettingsToFile,
  restoreGatewaySettingsFromFile,
  syncGatewayToken,
  type GatewaySettings,
} from "./settings";
export { errorText } from "./errorText";
export { AdvancedPage } from "./AdvancedPage";
