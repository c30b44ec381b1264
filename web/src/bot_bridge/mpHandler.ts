// Local bots answering through official accounts: the outside user's message goes to the agent the bot is
// bound to, and the final reply (or an error, also when the agent's run failed or the gateway refused it)
// goes back as "mp_reply".
import { apiClient, type AgentBinding } from "../api";
import { type AgentRecord, GatewayLink } from "../gateway_link";
import { getMachineHash } from "../native";
import { type MpMessage, singletonSendWsMessage } from "../realtime";
import { boundAgent, onAnotherDevice, ReplyReader } from "./common";
import { whenHandOverRefused } from "./gatewayAnswers";

export const MP_ANSWER_TIMEOUT_MS = 120_000;

/** Channel key to the message now awaiting its answer; a newer message takes the slot over. */
const pending = new Map<string, string>();
const subscribed = new Set<string>();
const replies = new ReplyReader();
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

function onAgentRecord(key: string, record: AgentRecord): void {
  const mpMsgId = pending.get(key);
  if (mpMsgId === undefined) return;
  const work = replies.read(record);
  // Work in progress, and a run that ended without a failure: its answer, if any, came as a reply.
  if (work?.kind !== "reply" && work?.kind !== "failed") return;
  stopTimer(key);
  pending.delete(key);
  if (work.kind === "failed") {
    console.warn("[MpHandler] The agent's run failed:", mpMsgId, work.text);
    answer(mpMsgId, "", "agent error");
  } else if (work.text === "NO_REPLY") {
    console.log("[MpHandler] NO_REPLY, nothing answered:", mpMsgId);
  } else {
    answer(mpMsgId, work.text);
  }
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
      GatewayLink.subscribeToChannel(key, (record) => onAgentRecord(key, record));
      subscribed.add(key);
    }
    pending.set(key, message.mp_msg_id);
    const { requestId = "" } = await GatewayLink.chat({ agentId, message: message.content, user: `dm-${key.slice(-8)}`, channelId: key });
    // A hand-over the gateway refuses is answered as a failed run is.
    whenHandOverRefused(requestId, (why) => {
      if (pending.get(key) !== message.mp_msg_id) return;
      console.warn("[MpHandler] The gateway refused the hand-over:", message.mp_msg_id, why);
      stopTimer(key);
      pending.delete(key);
      answer(message.mp_msg_id, "", "agent error");
    });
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
