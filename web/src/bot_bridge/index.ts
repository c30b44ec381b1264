// The agent bridges of channels, official accounts and direct messages. Start-up registers them once,
// after the gateway link exists: their gateway handlers on the link, their entry points with the
// real-time channel.
import { registerBridgeHandlers } from "../realtime";
import { isBridgePost } from "./bridgePosts";
import { handleDirectMessage, registerDmHandler } from "./dmHandler";
import { handleGroupMention, registerGroupHandler } from "./groupHandler";
import { handleMpMessage } from "./mpHandler";

export function initBotBridges(): void {
  registerGroupHandler();
  registerDmHandler();
  registerBridgeHandlers({ handleDirectMessage, handleGroupMention, handleMpMessage, isBridgePost });
}

export { handleGroupMention, prepareGroupMention } from "./groupHandler";
export { handleMpMessage, MP_ANSWER_TIMEOUT_MS } from "./mpHandler";
export { handleDirectMessage, clearPendingQuestion, resetConversationSessions, agentText, RUN_FAILED_HINT, DM_WORKING_TIMEOUT_MS } from "./dmHandler";
export { markBridgePost, isBridgePost } from "./bridgePosts";
export { gatewayAnswer, requestIdOf, type GatewayAnswer } from "./gatewayAnswers";
export { extractMentionedIds, withFooter, mentionTokens, FOOTER_MARKER } from "./mentions";
export { splitContinueMarker } from "../realtime";
