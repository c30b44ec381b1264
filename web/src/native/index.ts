export {
  invoke,
  shellOp,
  listen,
  initEventSink,
  hasBridge,
  appWindow,
  openUrl,
  revealItem,
  readClipboardText,
  readClipboardImage,
  shellFetch,
  SHELL_OPS,
  NO_BRIDGE_ERROR,
  type ClipboardImage,
  type Envelope,
} from "./shell";
export { commands, TOKEN_NOT_DETECTED, type PlatformInfo, type CorvelHttpRequest, type CorvelHttpResponse } from "./commands";
export { detectPlatform, platformFetch, nativeFetch, type PlatformKind } from "./platform";
export { getMachineHash, getDeviceName, getOS } from "./device";
export {
  serviceBaseUrl,
  resolveMediaUrl,
  DEFAULT_SERVICE_URL,
  DEFAULT_TIMEOUT_MS,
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
