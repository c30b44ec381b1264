export { installMockBridge, removeMockBridge, type Handler, type MockBridge } from "./mockBridge";
