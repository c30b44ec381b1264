export { VuvuzivAza, type WecomAccount } from "./VuvuzivAza";
export { BrowserBridgePanel } from "./BrowserBridgePanel";
