export { App } from "./App";
export { boot } from "./boot";
export { runStartup } from "./startup";
export { TitleBar } from "./TitleBar";
export { SETTINGS_SECTIONS, type SettingsSection } from "./sections";
export { installMigrationOverlay } from "./migrationOverlay";
