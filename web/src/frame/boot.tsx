// The page's start-up: each module's set-up in the order they build on one another, then the render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { initBotBridges } from "../bot_bridge";
import { initGatewayLink } from "../gateway_link";
import { initEventSink, restoreGatewaySettingsFromFile } from "../native";
import { initRealtime } from "../realtime";
import { App } from "./App";
import { installMigrationOverlay } from "./migrationOverlay";
import { withTimeout } from "./startup";

/** How long the first render waits for the "gateway" file before it goes ahead with the stored address. */
const ADDRESS_CHECK_MS = 1500;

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

  // A "gateway" file written by hand may name another service than the one these pages loaded with. They
  // load again at that address before anything is drawn, instead of showing the sign-in form for the old
  // address first.
  void withTimeout(restoreGatewaySettingsFromFile(), ADDRESS_CHECK_MS)
    .catch(() => false)
    .then((moved) => {
      if (moved) {
        console.log("[Config] Service address changed in the gateway file, reloading");
        location.reload();
        return;
      }
      createRoot(root).render(
        <StrictMode>
          <App />
        </StrictMode>,
      );
    });

  if (window.__ULMARO_TEST_HOOKS__) {
    void import("./testHooks").then((m) => m.install());
  }
}
