// The page's small rules, below every other room: readers of outside data, error and label texts, the
// status colours, the conversation kinds and the records the REST client and the store share.
export { isRecord, textOf, idText, fieldOf } from "./narrow";
export { errorText, errorTextOr } from "./errorText";
export { initialOf, initialColour, unreadBadge, byLastMessageDesc } from "./labels";
export { statusColour, statusLabel } from "./status";
export { isGroupChatId, isDirectMessageId } from "./channelKind";
export { settleChannel, communityOf } from "./community";
export type { WireCommunity, CommunityWithRole, WireChannel, ChannelNode, Community, WireFriend, WireNotification } from "./wire";
export { mentionToWire, mentionsFromWire, type MessageMention, type WireMention } from "./mention";
