export { ModelSettingsPage, MAX_CHAT_MODELS, MAX_VIDEO_MODELS } from "./ModelSettingsPage";
