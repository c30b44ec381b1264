// The page's link to the local gateway: one shared `GatewayLink`, its hook, the records of the agents'
// work it hands to the bridges, and the text of an agent's message.
export {
  GatewayLink,
  GatewayLinkClient,
  initGatewayLink,
  sessionKeyFor,
  MAX_RECONNECT_DELAY,
  MAX_RECONNECT_ATTEMPTS,
  STARTUP_WAIT_BASE_SECS,
  STARTUP_WAIT_STEP_SECS,
  REQUESTED_SCOPES,
  type LinkState,
  type GatewayConfig,
  type ChatArgs,
  type FrameHandler,
  type RecordHandler,
} from "./gatewayLink";
export { readAgentEvent, type AgentRecord, type RunOutcome } from "./agentRecord";
export { extractContent } from "./extractContent";
export { useGateway, type GatewayHook } from "./useGateway";
