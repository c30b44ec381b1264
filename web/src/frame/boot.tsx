// The page's start-up: each module's set-up in the order they build on one another, then the render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { initBotBridges } from "../bot_bridge";
import { initGatewayLink } from "../gateway_link";
import { initEventSink } from "../native";
import { initRealtime } from "../realtime";
import { App } from "./App";
import { installMigrationOverlay } from "./migrationOverlay";

/**
 * The store needs no call here: it restores itself from local storage when its module is first imported,
 * before this runs, so every step below and the first render read the restored state.
 */
export function boot(root: HTMLElement): void {
  // The host may deliver events from the first moment the page runs.
  initEventSink();
  // This machine's bot ids, which the message actions consult to mark a sender as a bot.
  initRealtime();
  // The gateway link with the stored token, before anything registers on it.
  initGatewayLink();
  // The agent bridges register their gateway handlers on the link.
  initBotBridges();
  // Independent of the rest: it waits for the native bridge and then listens for a data migration.
  void installMigrationOverlay();

  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );

  if (window.__ULMARO_TEST_HOOKS__) {
    void import("./testHooks").then((m) => m.install());
  }
}
