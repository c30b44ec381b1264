export { App } from "./App";
export { boot } from "./boot";
export { runStartup } from "./startup";
export { TitleBar } from "./TitleBar";
export { installMigrationOverlay } from "./migrationOverlay";
