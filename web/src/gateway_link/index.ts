// The page's link to the local gateway. Start-up gives it the token from local storage; the frame
// connects it. Until the link is built it only follows the native side's connection events.
import { listen, readGatewayToken } from "../native";

export type LinkState = "disconnected" | "connecting" | "authenticated" | "error";

let currentToken = "";
let state: LinkState = "disconnected";
const stateCallbacks = new Set<(state: LinkState) => void>();

function setState(next: LinkState): void {
  if (next === state) return;
  state = next;
  for (const callback of [...stateCallbacks]) callback(next);
}

export const GatewayLink = {
  get token(): string {
    return currentToken;
  },
  async connect(): Promise<void> {
    currentToken = readGatewayToken();
  },
  getState(): LinkState {
    return state;
  },
  /** Calls `callback` with every new state; answers the function that stops it. */
  onStateChange(callback: (state: LinkState) => void): () => void {
    stateCallbacks.add(callback);
    return () => {
      stateCallbacks.delete(callback);
    };
  },
};

/** Start-up: the link takes the stored token, so it is ready before the agent bridges register on it. */
export function initGatewayLink(): void {
  currentToken = readGatewayToken();
  void listen("gateway:connected", () => setState("authenticated"));
  void listen("gateway:disconnected", () => setState("disconnected"));
  void listen("gateway:error", () => setState("error"));
}
