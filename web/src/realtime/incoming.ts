// What arrives on the channel: chat messages (any object with a channel, a sender and content) and the
// service's structural events. Each handler only logs its failures; the socket stays open.
import { apiClient } from "../api";
import { contentTwin, type Conversation, type IncomingServerMessage, useAppStore } from "../store";
import { bridges } from "./bridges";
import { refreshCommunityStructure } from "./community";
import { splitContinueMarker } from "./continueMarker";
import { type Frame, parseFrame, parseIdList, parseMentions } from "./frames";
import { localBotIds } from "./localBots";
import { isComposerHandOver, isRecentlySent, markSent, readStatusDue } from "./registers";
import { idText, isDirectMessageId, isGroupChatId, textOf } from "../shared";

function logFailure(what: string) {
  return (e: unknown) => console.error(what, e);
}

/** A conversation with a new message moves to the top; it counts as unread unless it is open. */
function bumpConversation(list: Conversation[], channelId: string, content: string, isOpen: boolean): Conversation[] | null {
  const found = list.find((c) => c.id === channelId);
  if (!found) return null;
  const bumped: Conversation = {
    ...found,
    lastMessageAt: Date.now(),
    lastMessage: content,
    unreadCount: isOpen ? found.unreadCount : (found.unreadCount ?? 0) + 1,
  };
  return [bumped, ...list.filter((c) => c.id !== channelId)];
}

/** The bot of a direct message: the listed partner when it is not a user, else the bot id the id starts with. */
function directMessageBot(channelId: string, conversation: Conversation | undefined, localBots: string[]): string | null {
  if (conversation) {
    const partner = conversation.friendId ?? "";
    return partner !== "" && partner.length !== 6 ? partner : null;
  }
  const prefix = channelId.slice(0, 9);
  return localBots.includes(prefix) ? prefix : null;
}

function handleChat(frame: Frame): void {
  console.log("[ServerSync] === RECEIVED MESSAGE ===");
  const channelId = idText(frame.channel_id);
  const senderId = idText(frame.sender_id);
  const content = textOf(frame.content);
  const wireId = idText(frame.message_id);
  const { cleanContent, hasContinue } = splitContinueMarker(content);
  const userXp = typeof frame.user_xp === "number" ? frame.user_xp : undefined;
  const message: IncomingServerMessage = {
    id: wireId || `msg-${Date.now()}`,
    senderId,
    senderName: textOf(frame.sender_name) || "Unknown",
    senderAvatar: textOf(frame.sender_avatar) || undefined,
    content: cleanContent,
    timestamp: typeof frame.timestamp === "number" ? frame.timestamp : Date.now(),
    senderType: frame.sender_type === "bot" ? "bot" : "user",
    userXp,
    mentionedIds: parseIdList(frame.mentioned_ids),
    mentions: parseMentions(frame.mentions),
  };

  // 1. Already here (our own message coming back) or handled moments ago: not stored twice.
  const s = useAppStore.getState();
  const stored = s.serverMessages[channelId] ?? [];
  const existing = stored.find((m) => m.id === message.id);
  const recent = isRecentlySent(message.id);
  // This page's own message coming back, shown here under the service's id or as the copy still being
  // posted: the composer hands its mentions to the bridge once the service has taken it.
  const shownAs = existing ?? contentTwin(stored, message);
  const sentHere = s.serverUser !== null && senderId === s.serverUser.id && shownAs !== undefined && isComposerHandOver(shownAs.id);
  if (existing) {
    if (existing.status === "pending") s.updateServerMessageStatus(channelId, message.id, "confirmed");
    console.log("[ServerSync] Message already exists, updated status:", message.id);
  } else if (recent) {
    console.log("[ServerSync] Duplicate within 30s window, highlight:", message.id);
  } else {
    s.addServerMessage(channelId, message);
  }

  // 2. Someone else wrote in the open conversation: it is read.
  const user = useAppStore.getState().serverUser;
  const own = user !== null && senderId === user.id;
  const openChannel = useAppStore.getState().currentChannelId;
  if (!own && user && channelId === openChannel) {
    const state = useAppStore.getState();
    if (state.dmChannels.some((c) => c.id === channelId)) {
      if (readStatusDue(channelId)) {
        apiClient.updateReadStatus(channelId, message.id).catch(logFailure("[ServerSync] Failed to mark DM read:"));
      }
      state.setDMChannels(state.dmChannels.map((c) => (c.id === channelId ? { ...c, unreadCount: 0 } : c)));
    } else if ((state.channelUnreadCounts[channelId] ?? 0) > 0) {
      if (readStatusDue(channelId)) {
        apiClient.updateChannelReadStatus(channelId, message.id).catch(logFailure("[ServerSync] Failed to mark channel read:"));
      }
      state.clearChannelUnread(channelId);
    }
  }

  // 3. The conversation lists: a group chat, else perhaps a direct message.
  if (!own) {
    const state = useAppStore.getState();
    const isOpen = channelId === state.currentChannelId;
    if (isGroupChatId(channelId)) {
      const list = bumpConversation(state.groupChannels, channelId, cleanContent, isOpen);
      if (list) state.setGroupChannels(list);
    } else {
      const list = bumpConversation(state.dmChannels, channelId, cleanContent, isOpen);
      if (list) state.setDMChannels(list);
    }
  }

  // 4. The service broadcasts the sender's new experience total with each message.
  if (userXp !== undefined && own) {
    console.log("[ServerSync] Received XP update from broadcast:", userXp);
    useAppStore.getState().setTotalExp(userXp);
  }

  // 5. A local bot's text ends its work unless it says it continues. The echo of this page's own bridge
  // post says nothing new: the bridge posted the text without the marker and keeps the state itself.
  const local = localBotIds();
  if (local.includes(senderId) && !bridges().isBridgePost(message.id)) {
    if (hasContinue) useAppStore.getState().setBotThinkingBots(channelId, [senderId]);
    else useAppStore.getState().removeBotThinking(channelId, senderId);
  }

  // 6. A user's direct message to a local bot goes to that bot's agent.
  let handedToDm = false;
  const conversation = useAppStore.getState().dmChannels.find((c) => c.id === channelId);
  const isDirect = conversation !== undefined || (isDirectMessageId(channelId) && local.length > 0);
  const botId = isDirect ? directMessageBot(channelId, conversation, local) : null;
  if (botId !== null && !local.includes(senderId) && !isRecentlySent(message.id) && frame.sender_type !== "bot") {
    if (bridges().isBridgePost(message.id)) {
      console.log("[ServerSync] Skipping DM echo (sent by dmHandler):", message.id);
    } else {
      console.log("[ServerSync] Processing DM message:", { channelId, botId, senderId });
      handedToDm = true;
      bridges().handleDirectMessage(channelId, content, botId, senderId).catch(logFailure("[ServerSync] DM hand-over failed:"));
    }
  }

  if (!existing && !recent) markSent(message.id);

  // 7. A channel message that mentions local bots goes to the channel bridge. A reply the bridge posted
  // itself was already handed on (or not, by the channel's rule) when it was posted.
  if (!handedToDm && frame.mentioned_ids !== undefined && wireId !== "" && !bridges().isBridgePost(wireId)) {
    handMentions(frame, wireId, channelId, senderId, content, local, sentHere);
  }
}

function handMentions(frame: Frame, messageId: string, channelId: string, senderId: string, content: string, local: string[], sentHere: boolean) {
  const mentioned = parseIdList(frame.mentioned_ids);
  if (mentioned.length === 0) return;
  console.log("[ServerSync] Message mentions:", mentioned);
  markSent(messageId);
  if (sentHere) {
    // Handing it over here as well would only race the composer's hand-over (one of the two is dropped as a
    // repeat) and put a member-list request in the way of the send.
    console.log("[ServerSync] Own message of this page, its mentions go with the send:", messageId);
    return;
  }
  const candidates = [...new Set(mentioned.filter((id) => id !== senderId && local.includes(id)))];
  if (candidates.length === 0) {
    if (mentioned.every((id) => id === senderId)) console.log("[ServerSync] No non-self mentions (all mentionedIds === sender):", senderId);
    else console.log("[ServerSync] No local bots matched: mentioned=", mentioned, "local=", local);
    return;
  }
  console.log("[ServerSync] Processing group mention:", { messageId, channelId, candidates });
  void (async () => {
    let memberIds: string[] | undefined;
    try {
      memberIds = (await apiClient.getChannelMembers(channelId)).map((m) => idText(m?.member_id ?? m?.user_id)).filter((id) => id !== "");
    } catch (e) {
      console.warn("[ServerSync] Failed to load channel members:", e);
    }
    await bridges().handleGroupMention(messageId, channelId, content, candidates, senderId, mentioned, memberIds);
  })().catch(logFailure("[ServerSync] Group mention hand-over failed:"));
}

/** New conversations first, then the known ones in the answer's order. */
function newFirst(answer: Conversation[], known: Conversation[]): Conversation[] {
  const ids = new Set(known.map((c) => c.id));
  return [...answer.filter((c) => !ids.has(c.id)), ...answer.filter((c) => ids.has(c.id))];
}

/**
 * The reloaded list, new ones first; a conversation listed here while the reload was under way (a group
 * chat this page just created, whose event came before the creation's answer) keeps its entry, with its
 * own name and time, and its place at the front.
 */
function reloaded(answer: Conversation[], now: Conversation[], before: ReadonlySet<string>): Conversation[] {
  const meanwhile = now.filter((c) => !before.has(c.id));
  const taken = new Set(meanwhile.map((c) => c.id));
  return [
    ...meanwhile,
    ...newFirst(
      answer.filter((c) => !taken.has(c.id)),
      now,
    ),
  ];
}

/** A conversation the list does not have yet: the list is reloaded, new ones first. */
async function onNewConversation(kind: "group" | "dm", id: string): Promise<void> {
  const s = useAppStore.getState();
  const list = kind === "group" ? s.groupChannels : s.dmChannels;
  if (!s.serverUser || list.some((c) => c.id === id)) return;
  const before = new Set(list.map((c) => c.id));
  try {
    const answer = await (kind === "group" ? apiClient.getGroups(s.serverUser.id) : apiClient.getDMs(s.serverUser.id));
    const now = useAppStore.getState();
    if (kind === "group") now.setGroupChannels(reloaded(answer, now.groupChannels, before));
    else now.setDMChannels(reloaded(answer, now.dmChannels, before));
  } catch (e) {
    if (kind === "group") console.error("[ServerSync] Failed to refresh groups on new_group:", e);
    else console.error("[ServerSync] Failed to refresh DMs on new_dm:", e);
  }
}

async function onMemberJoined(frame: Frame): Promise<void> {
  const joined = parseIdList(frame.joined_member_ids);
  if (joined.length === 0) return;
  const ownId = useAppStore.getState().serverUser?.id;
  const local = localBotIds();
  if (joined.some((id) => id === ownId || local.includes(id))) await refreshCommunityStructure();
  if (idText(frame.channel_id) !== "") useAppStore.getState().refreshMembers();
}

async function onBotDeleted(frame: Frame): Promise<void> {
  const uid = idText(frame.uid) || useAppStore.getState().serverUser?.id;
  if (!uid) return;
  try {
    useAppStore.getState().setDMChannels(await apiClient.getDMs(uid));
  } catch (e) {
    console.error("[ServerSync] refresh DMs on bot_deleted failed:", e);
  }
}

function onMessageEvent(frame: Frame, change: (channelId: string, messageId: string) => void): void {
  const messageId = idText(frame.message_id);
  const channelId = idText(frame.channel_id);
  if (messageId !== "" && channelId !== "") change(channelId, messageId);
}

function onMpMessage(frame: Frame): void {
  const message = {
    mp_msg_id: idText(frame.mp_msg_id),
    bot_id: idText(frame.bot_id),
    agent_id: textOf(frame.agent_id),
    channel_key: textOf(frame.channel_key),
    from_openid: textOf(frame.from_openid),
    msg_type: textOf(frame.msg_type) || "text",
    content: textOf(frame.content),
  };
  if (message.mp_msg_id === "" || message.content === "") return;
  console.log("[ServerSync] mp_message received:", message.mp_msg_id, message.bot_id);
  bridges().handleMpMessage(message).catch(logFailure("[ServerSync] mp_message hand-over failed:"));
}

function handleEvent(frame: Frame): void {
  const s = useAppStore.getState();
  switch (frame.type) {
    case "member_joined":
      void onMemberJoined(frame).catch(logFailure("[ServerSync] member_joined failed:"));
      return;
    case "community_changed":
      console.log("[ServerSync] community_changed:", idText(frame.community_id) || "(no id)");
      void refreshCommunityStructure();
      return;
    case "new_group":
      void onNewConversation("group", idText(frame.group_id));
      return;
    case "new_dm":
      void onNewConversation("dm", idText(frame.dm_id));
      return;
    case "new_bot":
    case "bot_updated":
      console.log(`[ServerSync] ${frame.type}:`, idText(frame.bot_id));
      return;
    case "bot_deleted":
      void onBotDeleted(frame);
      return;
    case "message_deleted":
      onMessageEvent(frame, (c, m) => s.removeServerMessage(c, m));
      return;
    case "message_pinned":
      onMessageEvent(frame, (c, m) => s.updateServerMessage(c, m, { isPinned: true }));
      return;
    case "message_unpinned":
      onMessageEvent(frame, (c, m) => s.updateServerMessage(c, m, { isPinned: false }));
      return;
    case "ack":
      console.log("[ServerSync] ACK received:", frame);
      return;
    case "mp_message":
      onMpMessage(frame);
      return;
    case "member_status_change":
      console.log(
        "[ServerSync] member_status_change:",
        textOf(frame.name),
        textOf(frame.status),
        `community=${idText(frame.community_id)}`,
        `user=${idText(frame.user_id)}`,
      );
      break;
  }
  console.log("[ServerSync] Unknown message type:", frame);
}

/** A chat message is recognised by its content, whatever type it claims. */
function isChatMessage(frame: Frame): boolean {
  return idText(frame.channel_id) !== "" && idText(frame.sender_id) !== "" && textOf(frame.content) !== "";
}

/** One frame from the socket. */
export function handleIncoming(data: unknown): void {
  const parsed = parseFrame(data);
  if (!parsed.ok) {
    console.error("[ServerSync] Failed to parse message:", parsed.reason);
    return;
  }
  try {
    if (isChatMessage(parsed.frame)) handleChat(parsed.frame);
    else handleEvent(parsed.frame);
  } catch (e) {
    console.error("[ServerSync] Failed to handle message:", e);
  }
}
