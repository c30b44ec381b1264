import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./native/shell";
// Module load, in this order, before anything renders: the store is created and restored; the
// real-time module loads this machine's bot ids; the gateway link is created with the stored token;
// the agent bridges register their gateway handlers; the migration overlay starts listening.
import "./store/appStore";
import "./realtime";
import "./gateway_link";
import "./bot_bridge";
import { installMigrationOverlay } from "./frame/migrationOverlay";
import { App } from "./frame/App";

void installMigrationOverlay();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

if (window.__ULMARO_TEST_HOOKS__) {
  void import("./frame/testHooks").then((m) => m.install());
}
