// The service marks a conversation's kind in its id: a group chat's id holds "95", a direct message's "99".

export const isGroupChatId = (channelId: string): boolean => channelId.includes("95");

export const isDirectMessageId = (channelId: string): boolean => channelId.includes("99");
