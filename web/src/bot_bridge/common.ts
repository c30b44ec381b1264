// What the three bridges share: who a bot is, whether its binding belongs to this machine, what the
// agent's work means for a conversation, and posting a bot's text into a conversation (locally first,
// then to the service).
import { apiClient, type AgentBinding, type WireBot } from "../api";
import type { AgentRecord } from "../gateway_link";
import { commands } from "../native";
import { singletonSendWsMessage, type SyncMessageFrame } from "../realtime";
import { type AskUserPayload, type MessageMention, useAppStore } from "../store";
import { markBridgePost } from "./bridgePosts";
import { idText, isRecord, mentionToWire } from "../shared";

export interface BotProfile {
  name: string;
  avatar?: string;
}

/** The signed-in user's bots on every device; none when the lookup fails. */
export async function userBots(): Promise<WireBot[]> {
  const user = useAppStore.getState().serverUser;
  if (!user) return [];
  try {
    return (await apiClient.getAllBots(user.id)).filter((b) => b && typeof b === "object");
  } catch (e) {
    console.warn("[Bridge] Bot lookup failed:", e);
    return [];
  }
}

/** The bot's name and avatar from a bot list; "Bot" and none when it is not listed. */
export function profileIn(bots: WireBot[], botId: string): BotProfile {
  const bot = bots.find((b) => String(b.bot_id) === botId);
  return bot ? { name: bot.name || "Bot", avatar: bot.avatar_url || undefined } : { name: "Bot" };
}

export async function botProfile(botId: string): Promise<BotProfile> {
  return profileIn(await userBots(), botId);
}

// The machine's hash does not change while the page runs; a failed ask is asked again next time.
let machineHash: Promise<string> | null = null;

/** The native machine hash; "" when it cannot be had, which skips the device check. */
export function nativeMachineHash(): Promise<string> {
  if (machineHash) return machineHash;
  const asking = commands.getMachineHash().then(
    (hash) => {
      if (typeof hash !== "string" || hash === "") machineHash = null;
      return hash;
    },
    () => {
      machineHash = null;
      return "";
    },
  );
  machineHash = asking;
  return asking;
}

/** The bound agent id, or null when the bot is not bound. */
export function boundAgent(binding: AgentBinding | null | undefined): string | null {
  if (!binding?.bound || typeof binding.agent_id !== "string" || binding.agent_id === "") return null;
  return binding.agent_id;
}

// Lookups started ahead of a hand-over (while the message is being posted), each taken by the next
// hand-over to its bot; one not taken soon (the post failed) is forgotten.
const EARLY_LOOKUP_MS = 10_000;
interface EarlyLookups {
  binding: Promise<AgentBinding>;
  hash: Promise<string>;
  at: number;
}
const earlyLookups = new Map<string, EarlyLookups>();

/**
 * Starts what a hand-over to these bots asks first (each bot's binding, this machine's hash), so that the
 * answers are there when the hand-over comes. A failure shows where the hand-over takes the answer.
 */
export function lookUpAgentsEarly(botIds: string[]): void {
  const now = Date.now();
  for (const [id, early] of earlyLookups) if (now - early.at >= EARLY_LOOKUP_MS) earlyLookups.delete(id);
  let hash: Promise<string> | null = null;
  for (const botId of new Set(botIds)) {
    if (earlyLookups.has(botId)) continue;
    const binding = apiClient.getBotAgentBinding(botId);
    binding.catch(() => undefined);
    hash ??= nativeMachineHash();
    earlyLookups.set(botId, { binding, hash, at: now });
  }
}

function takeEarlyLookups(botId: string): EarlyLookups | null {
  const early = earlyLookups.get(botId);
  earlyLookups.delete(botId);
  return early && Date.now() - early.at < EARLY_LOOKUP_MS ? early : null;
}

/**
 * The agent of a bot bound on this machine; null (logged under `tag`) when the bot is unbound or runs on
 * another device. A failing lookup throws.
 */
export async function agentOnThisMachine(botId: string, tag: string): Promise<string | null> {
  const early = takeEarlyLookups(botId);
  const binding = await (early?.binding ?? apiClient.getBotAgentBinding(botId));
  const agentId = boundAgent(binding);
  if (agentId === null) {
    console.error(`[${tag}] Bot not bound to an agent:`, botId);
    return null;
  }
  if (onAnotherDevice(binding, await (early?.hash ?? nativeMachineHash()))) {
    console.log(`[${tag}] Bot runs on another device:`, botId);
    return null;
  }
  return agentId;
}

/** Bound to a device, and not to this one. */
export function onAnotherDevice(binding: AgentBinding, machineHash: string): boolean {
  return machineHash !== "" && typeof binding.device_id === "string" && binding.device_id !== "" && binding.device_id !== machineHash;
}

export const SAME_REPLY_WINDOW_MS = 5_000;
/** Said for a failed run when the gateway gives no text of its own. */
export const RUN_FAILED_TEXT = "The agent run failed before producing a reply.";

/** What the agent's work means for the conversation its session belongs to. */
export type AgentWork =
  | { kind: "working"; sessionKey: string }
  | { kind: "reply"; sessionKey: string; text: string }
  /** The run ended without a failure to tell: whatever answer it had has come. */
  | { kind: "done"; sessionKey: string }
  /** The run failed; the text says so in the gateway's words. */
  | { kind: "failed"; sessionKey: string; text: string };

/**
 * The reading of agent records that the three bridges share. The same reply text to one session within
 * 5 s is the same reply delivered twice (two subscribers of one channel, say); a run's failure is told
 * once, though the gateway may report it again later.
 */
export class ReplyReader {
  private readonly lastReplies = new Map<string, { content: string; at: number }>();
  private readonly failedRuns = new Map<string, string>();

  /** `onRepeat` hears of each reply dropped as a repeat. */
  constructor(private readonly onRepeat: (text: string) => void = () => {}) {}

  read(record: AgentRecord): AgentWork | null {
    const { sessionKey } = record;
    switch (record.kind) {
      case "progress":
        return { kind: "working", sessionKey };
      case "reply": {
        const now = Date.now();
        const last = this.lastReplies.get(sessionKey);
        if (last && last.content === record.text && now - last.at < SAME_REPLY_WINDOW_MS) {
          this.onRepeat(record.text);
          return null;
        }
        this.lastReplies.set(sessionKey, { content: record.text, at: now });
        return { kind: "reply", sessionKey, text: record.text };
      }
      case "end":
        if (record.outcome !== "error") return { kind: "done", sessionKey };
        if (record.runId !== "" && this.failedRuns.get(sessionKey) === record.runId) return null;
        this.failedRuns.set(sessionKey, record.runId);
        return { kind: "failed", sessionKey, text: record.error || RUN_FAILED_TEXT };
    }
  }
}

export interface BotPost {
  channelId: string;
  botId: string;
  profile: BotProfile;
  content: string;
  /** Made beforehand when the caller needs it (forwarding); otherwise a fresh one. */
  messageId?: string;
  mentionedIds?: string[];
  mentions?: MessageMention[];
  askUser?: AskUserPayload;
  /** Only sent, not kept in the local list. */
  sendOnly?: boolean;
}

/** A fresh message id, registered so that its echo is recognised. */
export function newBridgeMessageId(): string {
  const id = apiClient.generateMessageId();
  markBridgePost(id);
  return id;
}

/** Adds the bot's message to the store (confirmed) and sends it as a "sync_message"; answers its id. */
export function postAsBot(post: BotPost): string {
  const id = post.messageId ?? newBridgeMessageId();
  const now = Date.now();
  const mentionedIds = post.mentionedIds ?? [];
  const mentions = post.mentions ?? [];
  if (!post.sendOnly) {
    useAppStore.getState().addServerMessage(post.channelId, {
      id,
      senderId: post.botId,
      senderName: post.profile.name,
      senderAvatar: post.profile.avatar,
      senderType: "bot",
      content: post.content,
      timestamp: now,
      status: "confirmed",
      mentionedIds,
      mentions,
      ...(post.askUser ? { askUser: post.askUser } : {}),
    });
  }
  const frame: SyncMessageFrame = {
    type: "sync_message",
    message_id: id,
    channel_id: post.channelId,
    bot_id: post.botId,
    sender_id: post.botId,
    sender_type: "bot",
    sender_name: post.profile.name,
    sender_avatar: post.profile.avatar,
    content: post.content,
    timestamp: now,
    mentioned_ids: mentionedIds,
  };
  if (mentions.length > 0) {
    frame.mentions = mentions.map(mentionToWire);
  }
  singletonSendWsMessage(frame);
  return id;
}

export interface QuestionOption {
  label: string;
  description?: string;
  recommended?: boolean;
}

export interface AgentQuestion {
  questionId: string;
  header: string;
  question: string;
  options: QuestionOption[];
  isOther: boolean;
  isSecret: boolean;
  secretStore?: { name: string; reason: string; allowedHosts: string[] };
  secretStoreExisting: boolean;
}

export interface QuestionRequest {
  id: string;
  sessionKey?: string;
  agentId?: string;
  questions: AgentQuestion[];
}

/** A "question.requested" payload as the bridges read it; null without a record id. */
export function parseQuestionRequest(payload: unknown): QuestionRequest | null {
  if (!isRecord(payload)) return null;
  const id = idText(payload.id);
  if (id === "") return null;
  const questions: AgentQuestion[] = [];
  for (const q of Array.isArray(payload.questions) ? payload.questions.slice(0, 50) : []) {
    if (!isRecord(q)) continue;
    const store = isRecord(q.secretStore) ? q.secretStore : null;
    questions.push({
      questionId: idText(q.questionId),
      header: idText(q.header),
      question: idText(q.question),
      options: (Array.isArray(q.options) ? q.options.slice(0, 50) : []).filter(isRecord).map((o) => ({
        label: idText(o.label),
        ...(typeof o.description === "string" && o.description !== "" ? { description: o.description } : {}),
        ...(o.recommended === true ? { recommended: true } : {}),
      })),
      isOther: q.isOther === true,
      isSecret: q.isSecret === true,
      ...(store
        ? {
            secretStore: {
              name: idText(store.name),
              reason: idText(store.reason),
              allowedHosts: (Array.isArray(store.allowedHosts) ? store.allowedHosts : []).filter((h): h is string => typeof h === "string"),
            },
          }
        : {}),
      secretStoreExisting: q.secretStoreExisting === true,
    });
  }
  return {
    id,
    sessionKey: typeof payload.sessionKey === "string" ? payload.sessionKey : undefined,
    agentId: typeof payload.agentId === "string" ? payload.agentId : undefined,
    questions,
  };
}

/** The card's record: the questions without their secret parts. */
export function askUserPayload(request: QuestionRequest): AskUserPayload {
  return {
    questionRecordId: request.id,
    questions: request.questions.map(({ questionId, header, question, options, isOther }) => ({ questionId, header, question, options, isOther })),
  };
}

/** Opens the secret dialog for the first secret question; false when there is none. */
export function openSecretPrompt(request: QuestionRequest, channelId: string, botId: string, profile: BotProfile): boolean {
  const q = request.questions.find((x) => x.isSecret);
  if (!q) return false;
  useAppStore.getState().setSecretPrompt({
    open: true,
    channelId,
    botId,
    botName: profile.name,
    botAvatar: profile.avatar,
    questionRecordId: request.id,
    questionId: q.questionId,
    secretName: q.secretStore?.name || q.header || "SECRET",
    reason: q.secretStore?.reason ?? "",
    allowedHosts: q.secretStore?.allowedHosts ?? [],
    existing: q.secretStoreExisting,
  });
  return true;
}
