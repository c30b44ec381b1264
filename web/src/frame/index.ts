export { App } from "./App";
export { runStartup } from "./startup";
