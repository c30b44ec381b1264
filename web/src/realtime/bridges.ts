// The agent bridges sit above this module: they hand it their entry points when the page starts, and
// the channel calls them without waiting. Until a bridge registers, its part of the traffic is only logged.

/** An official-account message as the channel hands it over; every field is text, empty when absent. */
export interface MpMessage {
  mp_msg_id: string;
  bot_id: string;
  agent_id: string;
  channel_key: string;
  from_openid: string;
  msg_type: string;
  content: string;
}

export interface BridgeHandlers {
  handleDirectMessage(channelId: string, content: string, botId: string, senderId: string): Promise<void>;
  handleGroupMention(
    messageId: string,
    channelId: string,
    content: string,
    botIds: string[],
    senderId: string,
    mentionedIds: string[],
    memberIds?: string[],
  ): Promise<void>;
  handleMpMessage(message: MpMessage): Promise<void>;
  /** A message the bridges posted themselves in the last 30 s. */
  isBridgePost(messageId: string): boolean;
}

const none: BridgeHandlers = {
  handleDirectMessage: async () => {},
  handleGroupMention: async () => {},
  handleMpMessage: async () => {},
  isBridgePost: () => false,
};

let handlers: BridgeHandlers = none;

export function registerBridgeHandlers(given: Partial<BridgeHandlers>): void {
  handlers = { ...handlers, ...given };
}

export function bridges(): BridgeHandlers {
  return handlers;
}
