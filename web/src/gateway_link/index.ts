// The page's link to the local gateway. Created at module load with the token from local storage; the
// frame connects it at start-up. It does nothing until the link is built.
import { readGatewayToken } from "../native/settings";

export type LinkState = "disconnected" | "connecting" | "connected" | "authenticated";

function createGatewayLink(token: string) {
  let currentToken = token;
  return {
    get token() {
      return currentToken;
    },
    async connect(): Promise<void> {
      currentToken = readGatewayToken();
    },
    getState(): LinkState {
      return "disconnected";
    },
  };
}

export const GatewayLink = createGatewayLink(readGatewayToken());
