import { syncGatewayToken } from "../native/settings";

let started = false;

/** Start-up work of the pages that must happen once per load, before the gateway is first connected. */
export function runStartup(): void {
  if (started) return;
  started = true;
  void syncGatewayToken();
}
