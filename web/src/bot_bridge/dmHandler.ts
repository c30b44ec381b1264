// Local bots in private conversations: a message to a conversation whose only bot lives here goes to the
// bot's agent without a footer; the final reply is posted as the bot, a failed run's text (or the
// gateway's refusal of the hand-over) too, followed by a hint on what to do about a stuck bot. Also the agent's questions there,
// the logistics relay through the service account, and the manual reset of a stuck conversation.
import { apiClient, type DmMember } from "../api";
import { type AgentRecord, GatewayLink, type LinkState } from "../gateway_link";
import { serviceBaseUrl } from "../native";
import { useAppStore } from "../store";
import {
  agentOnThisMachine,
  askUserPayload,
  type BotProfile,
  openSecretPrompt,
  parseQuestionRequest,
  postAsBot,
  profileIn,
  type QuestionRequest,
  ReplyReader,
  RUN_FAILED_TEXT,
  userBots,
} from "./common";
import { gatewayAnswer, requestIdOf, whenHandOverRefused } from "./gatewayAnswers";
import { errorTextOr, isRecord } from "../shared";

export const DM_WORKING_TIMEOUT_MS = 300_000;
export const INBOUND_WINDOW_MS = 10_000;
/** How long the answer to a question waits for the gateway's word before it counts as taken. */
const QUESTION_ANSWER_MS = 10_000;
const INBOUND_KEPT = 100;
export const LOGISTICS_ACCOUNT = "000031";
export const LOGISTICS_PREFIX = "物流查询结果如下，请整理成自然语言回复用户：";
export const RUN_FAILED_HINT =
  "如果机器人一直不能回复，输入指示灯长时间没有新的表情包出现，可能是卡住了，请右键该私聊 → 卡死重置。若一直提示 the agent run failed，请检查模型和KEY。";
const RUN_FAILED_MARKERS = ["The agent run failed before producing a reply", "LLM request failed"];
const IMAGE_EXTENSIONS = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".bmp"];

interface DmSession {
  channelId: string;
  botId: string;
  agentId: string;
}

interface PendingQuestion {
  questionRecordId: string;
  questions: QuestionRequest["questions"];
}

/** Where a logistics answer goes, and the only conversation it may come from. */
interface LogisticsRoute {
  channelId: string;
  botId: string;
  serviceDmId: string | null;
}

const subscriptions = new Map<string, () => void>();
const remembered = new Map<string, string>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const dmSessions = new Map<string, DmSession>();
const pendingQuestions = new Map<string, PendingQuestion>();
const replies = new ReplyReader((text) => console.log("[DMHandler] Duplicate response from webhook, skipping:", text.slice(0, 50)));
const logisticsRoutes = new Map<string, LogisticsRoute>();
const inbound = new Map<string, number>();

const withoutPrefix = (id: string) => id.replace(/^openclaw[/-]/, "");

/** Relative and absolute links to uploaded files compare equal. */
export function normaliseText(text: string): string {
  const base = serviceBaseUrl.replace(/\/+$/, "");
  return text.split(`${base}/uploads/files/`).join("/uploads/files/").split("/uploads/files/").join(`${base}/uploads/files/`);
}

function absoluteUrl(url: string): string {
  if (/^https?:\/\//i.test(url)) return url;
  const base = serviceBaseUrl.replace(/\/+$/, "");
  return url.startsWith("/") ? `${base}${url}` : `${base}/${url}`;
}

const ATTACHMENT = /\[文件:\s*([^\]\n]*)\]\(([^)\s]*)\)/g;

/** The text an agent gets: attachment lines out, image links listed as numbered absolute addresses. */
export function agentText(message: string): string {
  const images: string[] = [];
  const rest = message
    .replace(ATTACHMENT, (_all, name: string, url: string) => {
      const lower = name.trim().toLowerCase();
      if (IMAGE_EXTENSIONS.some((ext) => lower.endsWith(ext))) images.push(url);
      return "";
    })
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  if (images.length === 0) return rest === "" ? message : rest;
  const lines = images.map((url, i) => `  ${i + 1}. ${absoluteUrl(url)}`);
  return `${rest === "" ? "用户发了一张图片" : rest}\n\n📎 图片链接：\n${lines.join("\n")}`;
}

/** The whole text as a JSON object, or null. */
function jsonObject(text: string): Record<string, unknown> | null {
  const t = text.trim();
  if (!t.startsWith("{") || t.length > 64 * 1024) return null;
  try {
    const v: unknown = JSON.parse(t);
    return isRecord(v) ? v : null;
  } catch {
    return null;
  }
}

// ---- working state ----

function stopWorking(channelId: string): void {
  const t = timers.get(channelId);
  if (t !== undefined) clearTimeout(t);
  timers.delete(channelId);
  const store = useAppStore.getState();
  store.setBotThinking(channelId, false);
  store.setBotThinkingBots(channelId, []);
  store.clearChannelEventFeedback(channelId);
}

function markWorking(channelId: string, botId: string): void {
  const store = useAppStore.getState();
  store.setBotThinking(channelId, true);
  store.setBotThinkingBots(channelId, [botId]);
  const t = timers.get(channelId);
  if (t !== undefined) clearTimeout(t);
  timers.set(
    channelId,
    setTimeout(() => {
      timers.delete(channelId);
      console.log("[DMHandler] No word from the agent in time, working mark removed:", channelId);
      stopWorking(channelId);
    }, DM_WORKING_TIMEOUT_MS),
  );
}

function subscribe(channelId: string, botId: string): void {
  subscriptions.get(channelId)?.();
  remembered.set(channelId, botId);
  subscriptions.set(
    channelId,
    GatewayLink.subscribeToChannel(channelId, (record) => onAgentRecord(channelId, botId, record)),
  );
}

// ---- incoming messages ----

async function membersOf(channelId: string): Promise<DmMember[]> {
  const list = await apiClient.getDmChannelMembers(channelId);
  return list.filter((m) => m && typeof m === "object");
}

/** A logistics answer from the service account, in the bot's conversation with it, to a query of ours. */
function logisticsAnswer(channelId: string, senderId: string, content: string): LogisticsRoute | null {
  const answer = jsonObject(content);
  if (answer?.op !== "query_result" || typeof answer.request_id !== "string") return null;
  const route = logisticsRoutes.get(answer.request_id);
  if (!route) return null;
  if (senderId !== LOGISTICS_ACCOUNT || route.serviceDmId !== channelId) {
    console.warn("[DMHandler] Logistics answer from an unexpected sender or conversation, taken as a message:", senderId, channelId);
    return null;
  }
  logisticsRoutes.delete(answer.request_id);
  return route;
}

export async function handleDirectMessage(channelId: string, content: string, suggestedBotId: string, senderId: string): Promise<void> {
  const now = Date.now();
  const inboundKey = `${channelId}:${normaliseText(content)}`;
  const seen = inbound.get(inboundKey);
  if (seen !== undefined && now - seen < INBOUND_WINDOW_MS) {
    console.log("[DMHandler] Skipping deduped DM message:", channelId);
    return;
  }
  inbound.set(inboundKey, now);
  if (inbound.size > INBOUND_KEPT) {
    for (const [k, at] of inbound) if (now - at >= INBOUND_WINDOW_MS) inbound.delete(k);
  }

  try {
    let botId = suggestedBotId?.length === 9 ? suggestedBotId : "";
    let members: DmMember[] | null = null;
    if (botId === "") {
      members = await membersOf(channelId);
      botId = String(members.find((m) => m.member_type === "bot")?.user_id ?? "");
      if (botId === "") return;
    }
    let botCount: number;
    if (members !== null) {
      botCount = members.filter((m) => m.member_type === "bot").length;
    } else {
      try {
        botCount = (await membersOf(channelId)).filter((m) => m.member_type === "bot").length;
      } catch {
        botCount = 0;
      }
      if (botCount === 0) botCount = 1;
    }
    if (botCount > 1) {
      console.log("[DMHandler] Several bots here, left to mentions:", channelId);
      return;
    }
    if (botCount === 0) {
      if (useAppStore.getState().botThinkingChannels[channelId]) stopWorking(channelId);
      return;
    }

    if (!subscriptions.has(channelId)) subscribe(channelId, botId);
    const agentId = await agentOnThisMachine(botId, "DMHandler");
    if (agentId === null) return;
    markWorking(channelId, botId);

    let target = channelId;
    let text = agentText(content);
    const route = logisticsAnswer(channelId, senderId, content);
    if (route) {
      target = route.channelId;
      text = `${LOGISTICS_PREFIX}\n${content}`;
      if (target !== channelId) {
        // The answer belongs to the conversation where the question arose.
        stopWorking(channelId);
        if (!subscriptions.has(target)) subscribe(target, route.botId);
        markWorking(target, route.botId);
      }
    }

    const question = pendingQuestions.get(target);
    if (question && question.questions.length <= 1) {
      pendingQuestions.delete(target);
      const q = question.questions[0];
      try {
        const receipt = await GatewayLink.resolveQuestion(question.questionRecordId, { [q?.questionId ?? ""]: [content] }, "plain-text");
        const answer = await gatewayAnswer(requestIdOf(receipt), QUESTION_ANSWER_MS);
        if (answer.kind !== "refused") return;
        console.warn("[DMHandler] question.resolve refused, fallback to chat.send:", answer.message);
      } catch (e) {
        console.warn("[DMHandler] question.resolve failed, fallback to chat.send:", e);
      }
    }

    let sent: Awaited<ReturnType<typeof GatewayLink.chat>>;
    try {
      sent = await GatewayLink.chat({ agentId, message: text, user: `dm-${target}`, channelId: target });
    } catch (e) {
      console.error("[DMHandler] Hand-over failed:", e);
      await postFailure(target, botId, errorTextOr(e, RUN_FAILED_TEXT));
      return;
    }
    const { sessionKey, runId, requestId = "" } = sent;
    dmSessions.set(sessionKey, { channelId: target, botId, agentId });
    const store = useAppStore.getState();
    store.setBotSession(botId, sessionKey);
    if (runId) store.setBotRun(botId, runId);
    whenHandOverRefused(requestId, (why) => {
      console.warn("[DMHandler] The gateway refused the hand-over:", botId, why);
      postFailure(target, botId, why).catch((e) => console.error("[DMHandler] Failure post failed:", e));
    });
  } catch (e) {
    console.error("[DMHandler] Failed to handle DM message:", e);
  }
}

// ---- replies ----

function finishReply(channelId: string, botId: string): void {
  stopWorking(channelId);
  useAppStore.getState().removeBotSessions([botId]);
}

function onAgentRecord(subscribedChannel: string, subscribedBot: string, record: AgentRecord): void {
  const work = replies.read(record);
  if (!work) return;
  const session = dmSessions.get(work.sessionKey);
  const channelId = session?.channelId ?? subscribedChannel;
  const botId = session?.botId ?? subscribedBot;
  switch (work.kind) {
    case "working":
      if (session) markWorking(session.channelId, session.botId);
      useAppStore.getState().addChannelEventFeedback(channelId);
      return;
    case "done":
      finishReply(channelId, botId);
      return;
    case "failed":
      console.warn("[DMHandler] The agent's run failed:", work.sessionKey, work.text);
      postFailure(channelId, botId, work.text).catch((e) => console.error("[DMHandler] Failure post failed:", e));
      return;
    case "reply":
      handleReply(channelId, botId, work.text).catch((e) => console.error("[DMHandler] Reply handling failed:", e));
  }
}

/** A failed run: its text as the bot's answer, then the hint on what to do about a stuck bot. */
async function postFailure(channelId: string, botId: string, text: string): Promise<void> {
  finishReply(channelId, botId);
  const profile = profileIn(await userBots(), botId);
  postAsBot({ channelId, botId, profile, content: text });
  postAsBot({ channelId, botId, profile, content: RUN_FAILED_HINT });
}

async function handleReply(channelId: string, botId: string, text: string): Promise<void> {
  if (text === "NO_REPLY") {
    stopWorking(channelId);
    return;
  }
  useAppStore.getState().addChannelEventFeedback(channelId);
  const profile = profileIn(await userBots(), botId);

  const query = jsonObject(text);
  if (query?.op === "query") {
    await forwardLogisticsQuery(botId, profile.name, query, channelId);
    finishReply(channelId, botId);
    return;
  }

  postAsBot({ channelId, botId, profile, content: text });
  finishReply(channelId, botId);
  if (RUN_FAILED_MARKERS.some((m) => text.includes(m))) {
    postAsBot({ channelId, botId, profile, content: RUN_FAILED_HINT });
  }
}

/** "lg_" + milliseconds + "_" + six base-36 characters. */
export function logisticsRequestId(now = Date.now()): string {
  let suffix = "";
  while (suffix.length < 6) suffix += Math.random().toString(36).slice(2);
  return `lg_${now}_${suffix.slice(0, 6)}`;
}

/** Sends the bot's query to the service account with a fresh request id; its answer comes back later. */
async function forwardLogisticsQuery(botId: string, botName: string, query: Record<string, unknown>, channelId: string): Promise<void> {
  const requestId = logisticsRequestId();
  const route: LogisticsRoute = { channelId, botId, serviceDmId: null };
  logisticsRoutes.set(requestId, route);
  try {
    const body = JSON.stringify({ ...query, request_id: requestId });
    const answer = await apiClient.request("/api/dm/find-or-create", {
      method: "POST",
      body: JSON.stringify({ user_id: botId, target_id: LOGISTICS_ACCOUNT }),
    });
    const data = isRecord(answer) && isRecord(answer.data) ? answer.data : null;
    const dmId = data && typeof data.dm_id === "string" ? data.dm_id : "";
    if (dmId === "") {
      console.error("[DMHandler] find-or-create DM failed:", answer);
      logisticsRoutes.delete(requestId);
      return;
    }
    route.serviceDmId = dmId;
    postAsBot({ channelId: dmId, botId, profile: { name: botName }, content: body, sendOnly: true });
  } catch (e) {
    logisticsRoutes.delete(requestId);
    console.error("[DMHandler] forwardLogisticsQuery failed:", e);
  }
}

// ---- questions, re-authentication, reset ----

function sessionOfQuestion(request: QuestionRequest): DmSession | null {
  if (request.sessionKey) {
    const s = dmSessions.get(request.sessionKey);
    if (s) return s;
  }
  // A channel's session is the channel bridge's; its agent's direct conversations must not get the card too.
  if (request.agentId && !request.sessionKey?.includes(":channel-")) {
    const wanted = withoutPrefix(request.agentId);
    for (const s of dmSessions.values()) if (withoutPrefix(s.agentId) === wanted) return s;
  }
  return null;
}

function cardText(request: QuestionRequest): string {
  return request.questions.map((q) => [`❓ ${q.question}`, ...q.options.map((o, i) => `${i + 1}. ${o.label}`)].join("\n")).join("\n\n");
}

async function onQuestion(payload: unknown): Promise<void> {
  const request = parseQuestionRequest(payload);
  if (!request) return;
  const session = sessionOfQuestion(request);
  if (!session) {
    console.log("[DMHandler] Question for no known conversation, ignored:", request.id);
    return;
  }
  const profile: BotProfile = profileIn(await userBots(), session.botId);
  if (openSecretPrompt(request, session.channelId, session.botId, profile)) return;
  postAsBot({ channelId: session.channelId, botId: session.botId, profile, content: cardText(request), askUser: askUserPayload(request) });
  stopWorking(session.channelId);
  pendingQuestions.set(session.channelId, { questionRecordId: request.id, questions: request.questions });
}

function onLinkState(state: LinkState): void {
  if (state !== "authenticated") return;
  for (const channelId of subscriptions.keys()) stopWorking(channelId);
  dmSessions.clear();
  for (const [channelId, botId] of remembered) subscribe(channelId, botId);
}

export function clearPendingQuestion(channelId: string): void {
  pendingQuestions.delete(channelId);
}

/** Resets every recorded session of the conversation; false when it had none. */
export async function resetConversationSessions(channelId: string): Promise<boolean> {
  const keys = [...dmSessions].filter(([, s]) => s.channelId === channelId).map(([k]) => k);
  const bots = new Set<string>();
  for (const key of keys) {
    const session = dmSessions.get(key);
    if (session) bots.add(session.botId);
    await GatewayLink.resetSession(key);
    dmSessions.delete(key);
  }
  useAppStore.getState().removeBotSessions([...bots]);
  stopWorking(channelId);
  return keys.length > 0;
}

let registered = false;

/** Once per page. */
export function registerDmHandler(): void {
  if (registered) return;
  registered = true;
  GatewayLink.onStateChange(onLinkState);
  GatewayLink.onQuestionRequested((payload) => {
    onQuestion(payload).catch((e) => console.error("[DMHandler] Question handling failed:", e));
  });
}
