export {
  PRESETS,
  WIZARD_CUSTOM,
  SETTINGS_CUSTOM,
  CUSTOM_ID,
  CUSTOM_BASE_URL_EXAMPLE,
  CUSTOM_KEY_EXAMPLE,
  HOMEPAGES,
  readCatalogue,
  isVideoModel,
  baseUrlOf,
  connectionTestArgs,
  providerSetupArgs,
  homepageOf,
  shortAddress,
  webAddress,
  type ProviderEntry,
} from "./providers";
export { Dropdown, type Choice } from "./Dropdown";
export { KeyField } from "./KeyField";
export { ModelSettingsPage, MAX_CHAT_MODELS, MAX_VIDEO_MODELS } from "./ModelSettingsPage";
