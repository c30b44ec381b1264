// The community service's real-time channel, this machine's bot ids and identities, and presence
// reporting. Start-up calls `initRealtime`; the frame connects the channel and mounts the presence hooks;
// the agent bridges register their entry points and send their replies through the channel.
import { loadLocalBotIds } from "./localBots";

export { ServerSync, connectServerSync, singletonSendWsMessage, socketAddress, type ChannelState } from "./serverSync";
export { useServerSync, syncMessage, type SyncMessageInput } from "./useServerSync";
export { registerBridgeHandlers, type BridgeHandlers, type MpMessage } from "./bridges";
export { splitContinueMarker, type SplitContent } from "./continueMarker";
export type { OutgoingMessage, SyncMessageFrame, MpReplyFrame } from "./frames";
export { loadLocalBotIds, setLocalBotIds, refreshLocalBotIds, writeBotIdentity, localBotIds, type BotIdentity } from "./localBots";
export { refreshCommunityStructure } from "./community";
export { markLastRead } from "./readMarks";
export { forgetComposerHandOver, markComposerHandOver } from "./registers";
export { handleIncoming } from "./incoming";
export { useHeartbeat, sendHeartbeat } from "./useHeartbeat";
export { useBotPresence } from "./useBotPresence";
export { reportBotPresenceNow } from "./botPresence";

/** Start-up: the local bot ids, before any message is stored or any bot reports its presence. */
export function initRealtime(): void {
  void loadLocalBotIds();
}
