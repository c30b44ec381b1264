// Local bots answering in community channels: a message that mentions one goes, with the footer, to the
// bot's agent; the agent's reply is posted as the bot and handed on to further local bots it mentions.
// A failed run's text, or the gateway's refusal of the hand-over, is posted as the bot's last word, and
// the bot leaves the working row when its run ends, whatever the end. Everything here lives in memory for
// the life of the page.
import { apiClient } from "../api";
import { type AgentRecord, GatewayLink } from "../gateway_link";
import { splitContinueMarker } from "../realtime";
import { allowsBotAtMembers, getLocalBotIds, useAppStore } from "../store";
import {
  agentOnThisMachine,
  askUserPayload,
  lookUpAgentsEarly,
  newBridgeMessageId,
  openSecretPrompt,
  parseQuestionRequest,
  postAsBot,
  profileIn,
  ReplyReader,
  RUN_FAILED_TEXT,
  userBots,
} from "./common";
import { whenHandOverRefused } from "./gatewayAnswers";
import { extractMentionedIds, withFooter } from "./mentions";
import { errorTextOr, idText } from "../shared";

export const CHANNEL_CONTENT_WINDOW_MS = 5_000;
export const BOT_CONTENT_WINDOW_MS = 60_000;
const BOT_CONTENT_KEPT = 100;
const CHANNEL_CONTENT_KEPT = 50;

interface GroupSession {
  channelId: string;
  botId: string;
  agentId: string;
}

const inFlight = new Set<string>();
const channelContent = new Map<string, number>();
const botContent = new Map<string, number>();
const subscriptions = new Map<string, () => void>();
const groupSessions = new Map<string, GroupSession>();
const replies = new ReplyReader(() => console.log("[GroupHandler] Same reply again, skipping"));

function tidy(map: Map<string, number>, over: number, window: number, now: number): void {
  if (map.size <= over) return;
  for (const [k, at] of map) if (now - at >= window) map.delete(k);
}

function ensureSubscription(channelId: string): void {
  if (subscriptions.has(channelId)) return;
  subscriptions.set(
    channelId,
    GatewayLink.subscribeToChannel(channelId, (record) => onAgentRecord(channelId, record)),
  );
}

function onAgentRecord(channelId: string, record: AgentRecord): void {
  const work = replies.read(record);
  if (!work) return;
  const session = groupSessions.get(work.sessionKey);
  switch (work.kind) {
    case "working":
      if (session) {
        const working = useAppStore.getState().botThinkingBots[channelId] ?? [];
        if (!working.includes(session.botId)) useAppStore.getState().setBotThinkingBots(channelId, [...working, session.botId]);
      }
      useAppStore.getState().addChannelEventFeedback(channelId);
      return;
    case "done":
      if (session) endBotWork(channelId, session.botId);
      return;
    case "failed":
      if (!session) return;
      console.warn("[GroupHandler] The agent's run failed:", work.sessionKey, work.text);
      postFailure(channelId, session.botId, work.text).catch((e) => console.error("[GroupHandler] Failure post failed:", e));
      return;
    case "reply":
      handleReply(channelId, work.sessionKey, work.text).catch((e) => console.error("[GroupHandler] Reply handling failed:", e));
  }
}

/**
 * The failed run's text is the bot's last word here; the bot stops working at once, unless `runId` names a
 * run it has since left for a newer one.
 */
async function postFailure(channelId: string, botId: string, text: string, runId?: string): Promise<void> {
  if (runId === undefined || useAppStore.getState().botRunMap[botId] === runId) endBotWork(channelId, botId);
  postAsBot({ channelId, botId, profile: profileIn(await userBots(), botId), content: text });
}

/** Takes the bot off the channel's working row; the event strip goes with the last one. */
function leaveWorkingRow(channelId: string, botId: string): void {
  const store = useAppStore.getState();
  store.removeBotThinking(channelId, botId);
  if ((useAppStore.getState().botThinkingBots[channelId]?.length ?? 0) === 0) store.clearChannelEventFeedback(channelId);
}

function endBotWork(channelId: string, botId: string): void {
  leaveWorkingRow(channelId, botId);
  useAppStore.getState().removeBotSessions([botId]);
}

/** The bots a mention hands over to: the mentioned ones of this machine, among the channel's members when given. */
function mentionCandidates(botIds: string[], memberIds?: string[]): string[] {
  const local = getLocalBotIds();
  const candidates = [...new Set(botIds)].filter((id) => local.includes(id));
  return memberIds && memberIds.length > 0 ? candidates.filter((id) => memberIds.includes(id)) : candidates;
}

/**
 * Called before the user's own channel message with mentions is posted: the hand-over that follows the post
 * (handleGroupMention) then finds its bots' lookups under way instead of starting them after the post.
 */
export function prepareGroupMention(botIds: string[], memberIds?: string[]): void {
  if (!GatewayLink.isReady()) return;
  lookUpAgentsEarly(mentionCandidates(botIds, memberIds));
}

export async function handleGroupMention(
  messageId: string,
  channelId: string,
  content: string,
  botIds: string[],
  senderId: string,
  mentionedIds: string[] = [],
  memberIds?: string[],
): Promise<void> {
  if (!GatewayLink.isReady()) {
    console.log("[GroupHandler] Gateway not ready, mention dropped:", messageId);
    return;
  }
  if (inFlight.has(messageId)) {
    console.log("[GroupHandler] Message already being processed, skipping:", messageId);
    return;
  }
  inFlight.add(messageId);
  try {
    const now = Date.now();
    const channelKey = `${channelId}|${content.trim()}`;
    const seen = channelContent.get(channelKey);
    if (seen !== undefined && now - seen < CHANNEL_CONTENT_WINDOW_MS) {
      console.log("[GroupHandler] Same text in this channel moments ago, skipping:", messageId);
      return;
    }
    channelContent.set(channelKey, now);
    ensureSubscription(channelId);

    const candidates = mentionCandidates(botIds, memberIds);
    if (candidates.length === 0) return;
    useAppStore.getState().setBotThinkingBots(channelId, candidates);

    for (const botId of candidates) {
      const at = Date.now();
      const botKey = `${botId}|${content}`;
      const sent = botContent.get(botKey);
      if (sent !== undefined && at - sent < BOT_CONTENT_WINDOW_MS) {
        console.log("[GroupHandler] Same text to this bot within a minute, skipping:", botId);
        continue;
      }
      botContent.set(botKey, at);
      tidy(botContent, BOT_CONTENT_KEPT, BOT_CONTENT_WINDOW_MS, at);
      tidy(channelContent, CHANNEL_CONTENT_KEPT, CHANNEL_CONTENT_WINDOW_MS, at);

      const agentId = await agentOnThisMachine(botId, "GroupHandler");
      if (agentId === null) {
        // Nothing will answer for it here, and no session exists that the stop button could end.
        leaveWorkingRow(channelId, botId);
        continue;
      }
      let handedOver: Awaited<ReturnType<typeof GatewayLink.chat>>;
      try {
        handedOver = await GatewayLink.chat({
          agentId,
          message: withFooter(content, senderId, mentionedIds, channelId),
          user: `channel-${channelId}`,
          channelId,
        });
      } catch (e) {
        // Nothing runs for this bot; the next one's hand-over is its own.
        console.error("[GroupHandler] Hand-over failed:", botId, e);
        postFailure(channelId, botId, errorTextOr(e, RUN_FAILED_TEXT)).catch((err) => console.error("[GroupHandler] Failure post failed:", err));
        continue;
      }
      const { sessionKey, runId, requestId = "" } = handedOver;
      groupSessions.set(sessionKey, { channelId, botId, agentId });
      const store = useAppStore.getState();
      store.setBotSession(botId, sessionKey);
      if (runId) store.setBotRun(botId, runId);
      whenHandOverRefused(requestId, (text) => {
        console.warn("[GroupHandler] The gateway refused the hand-over:", botId, text);
        postFailure(channelId, botId, text, runId).catch((e) => console.error("[GroupHandler] Failure post failed:", e));
      });
    }
  } catch (e) {
    console.error("[GroupHandler] Failed to handle group mention:", e);
  } finally {
    inFlight.delete(messageId);
  }
}

async function handleReply(channelId: string, key: string, text: string): Promise<void> {
  const session = groupSessions.get(key);
  const store = useAppStore.getState();
  store.addChannelEventFeedback(channelId);
  const { cleanContent, hasContinue } = splitContinueMarker(text);
  if (!session) {
    console.warn("[GroupHandler] Reply of an unknown session, dropped:", key);
    return;
  }
  const botId = session.botId;
  const messageId = newBridgeMessageId();
  const bots = await userBots();
  const profile = profileIn(bots, botId);
  const resolved = await extractMentionedIds(cleanContent, channelId);

  const allowed = allowsBotAtMembers(useAppStore.getState(), channelId);
  if (allowed) {
    const own = new Set(bots.map((b) => String(b.bot_id)));
    const forward = [...new Set(resolved.mentionedIds.filter((id) => own.has(id) && id !== botId))];
    if (forward.length > 0) {
      let members: string[] | undefined;
      try {
        members = (await apiClient.getChannelMembers(channelId)).map((m) => idText(m?.member_id) || idText(m?.user_id)).filter((id) => id !== "");
      } catch (e) {
        console.warn("[GroupHandler] Channel members for forwarding failed:", e);
      }
      console.log("[GroupHandler] Forwarding the reply to bots:", forward);
      handleGroupMention(messageId, channelId, cleanContent, forward, botId, resolved.mentionedIds, members).catch((e) =>
        console.error("[GroupHandler] Forwarding failed:", e),
      );
    }
  }

  postAsBot({
    channelId,
    botId,
    profile,
    content: cleanContent,
    messageId,
    mentionedIds: resolved.mentionedIds,
    mentions: resolved.mentions,
  });

  if (hasContinue) {
    useAppStore.getState().setBotThinkingBots(channelId, [botId]);
  } else {
    endBotWork(channelId, botId);
  }
}

/** An agent of a channel session asks something: a card in the channel, or the secret dialog. */
async function onQuestion(payload: unknown): Promise<void> {
  const request = parseQuestionRequest(payload);
  if (!request?.sessionKey) return;
  const session = groupSessions.get(request.sessionKey);
  if (!session) return;
  const profile = profileIn(await userBots(), session.botId);
  if (openSecretPrompt(request, session.channelId, session.botId, profile)) return;
  const content = request.questions.map((q) => `❓ ${q.question}`).join("\n\n");
  postAsBot({ channelId: session.channelId, botId: session.botId, profile, content, askUser: askUserPayload(request) });
  const store = useAppStore.getState();
  store.setBotThinkingBots(session.channelId, []);
  store.clearChannelEventFeedback(session.channelId);
}

let questionsRegistered = false;

/** Once per page. */
export function registerGroupHandler(): void {
  if (questionsRegistered) return;
  questionsRegistered = true;
  GatewayLink.onQuestionRequested((payload) => {
    onQuestion(payload).catch((e) => console.error("[GroupHandler] Question handling failed:", e));
  });
}
