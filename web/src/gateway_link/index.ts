// The page's link to the local gateway. Start-up gives it the token from local storage; the frame
// connects it. It does nothing until the link is built.
import { readGatewayToken } from "../native";

export type LinkState = "disconnected" | "connecting" | "connected" | "authenticated";

let currentToken = "";

export const GatewayLink = {
  get token(): string {
    return currentToken;
  },
  async connect(): Promise<void> {
    currentToken = readGatewayToken();
  },
  getState(): LinkState {
    return "disconnected";
  },
};

/** Start-up: the link takes the stored token, so it is ready before the agent bridges register on it. */
export function initGatewayLink(): void {
  currentToken = readGatewayToken();
}
