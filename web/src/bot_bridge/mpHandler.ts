// Local bots answering through official accounts: the outside user's message goes to the agent the bot is
// bound to, and the final reply (or an error) goes back as "mp_reply".
import { apiClient, type AgentBinding } from "../api";
import { extractContent, GatewayLink } from "../gateway_link";
import { getMachineHash } from "../native";
import { type MpMessage, singletonSendWsMessage } from "../realtime";
import { boundAgent, onAnotherDevice } from "./common";
import { isRepeatedReply } from "./groupHandler";
import { isRecord } from "../shared";

export const MP_ANSWER_TIMEOUT_MS = 120_000;

/** Channel key to the message now awaiting its answer; a newer message takes the slot over. */
const pending = new Map<string, string>();
const subscribed = new Set<string>();
const lastReplies = new Map<string, { content: string; at: number }>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();

const withoutPrefix = (id: string) => id.replace(/^openclaw[/-]/, "");

function answer(mpMsgId: string, content: string, error?: string): void {
  singletonSendWsMessage(
    error === undefined ? { type: "mp_reply", mp_msg_id: mpMsgId, content } : { type: "mp_reply", mp_msg_id: mpMsgId, content, error },
  );
}

function stopTimer(key: string): void {
  const t = timers.get(key);
  if (t !== undefined) clearTimeout(t);
  timers.delete(key);
}

function onFrame(key: string, payload: unknown): void {
  const mpMsgId = pending.get(key);
  if (mpMsgId === undefined) return;
  const text = extractContent(payload);
  if (isRepeatedReply(lastReplies, payload, text)) return;
  if (text === "" || (isRecord(payload) && payload.state === "delta")) return;
  stopTimer(key);
  pending.delete(key);
  if (text === "NO_REPLY") {
    console.log("[MpHandler] NO_REPLY, nothing answered:", mpMsgId);
    return;
  }
  answer(mpMsgId, text);
}

export async function handleMpMessage(message: MpMessage): Promise<void> {
  if (!message.mp_msg_id || !message.content) return;
  const key = message.channel_key;
  let binding: AgentBinding;
  let hash: string;
  try {
    hash = await getMachineHash();
    binding = await apiClient.getBotAgentBinding(message.bot_id);
  } catch (e) {
    console.error("[MpHandler] Binding lookup failed:", e);
    return;
  }
  const agentId = boundAgent(binding);
  if (agentId === null) {
    console.log("[MpHandler] bot not bound, skip:", message.bot_id);
    return;
  }
  if (onAnotherDevice(binding, hash)) {
    console.log("[MpHandler] Bot runs on another device:", message.bot_id);
    return;
  }
  // The agent that answers is the one this machine bound the bot to, whatever the frame names.
  if (message.agent_id !== "" && withoutPrefix(message.agent_id) !== withoutPrefix(agentId)) {
    console.warn("[MpHandler] Message names another agent than the binding, using the binding's:", message.agent_id, agentId);
  }
  try {
    if (!subscribed.has(key)) {
      GatewayLink.subscribeToChannel(key, (payload) => onFrame(key, payload));
      subscribed.add(key);
    }
    pending.set(key, message.mp_msg_id);
    await GatewayLink.chat({ agentId, message: message.content, user: `dm-${key.slice(-8)}`, channelId: key });
    stopTimer(key);
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key);
        const still = pending.get(key);
        if (still === undefined) return;
        pending.delete(key);
        console.warn("[MpHandler] No answer in time:", still);
        answer(still, "", "timeout");
      }, MP_ANSWER_TIMEOUT_MS),
    );
  } catch (e) {
    console.error("[MpHandler] Hand-over failed:", e);
    // The message is answered once: its slot must not answer again later.
    if (pending.get(key) === message.mp_msg_id) pending.delete(key);
    answer(message.mp_msg_id, "", "agent error");
  }
}
