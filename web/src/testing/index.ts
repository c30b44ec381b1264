export { installMockBridge, removeMockBridge, type Handler, type MockBridge } from "./mockBridge";
export * as realGatewayRuns from "./realGatewayRuns";
export type { GatewayEventFrame } from "./realGatewayRuns";
