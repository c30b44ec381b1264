// The agents' work at the gateway: answering an agent's question, handing over or refusing the secret it
// asked for, and stopping the runs of a channel's working bots. Each of these fails when the gateway
// refuses it, not only when it cannot be sent.
import { clearPendingQuestion, gatewayAnswer, requestIdOf } from "../../bot_bridge";
import { GatewayLink } from "../../gateway_link";
import { showToast } from "../../kit";
import { errorText } from "../../shared";
import { type ServerMessage, type SecretPrompt, useAppStore } from "../../store";

type Ask = NonNullable<ServerMessage["askUser"]>;

/** How long an answer, a secret or a stop waits for the gateway's word; without one it counts as taken. */
const GATEWAY_ANSWER_MS = 10_000;

/** Sends the request of `send` and waits for the gateway's word on it: its refusal throws its text. */
async function takenByGateway(send: () => Promise<unknown>): Promise<void> {
  const answer = await gatewayAnswer(requestIdOf(await send()), GATEWAY_ANSWER_MS);
  if (answer.kind === "refused") throw new Error(answer.message || answer.code || "Gateway refused the request");
}

/** All answers in one resolve; the card then shows them. A failure is logged and toasted. */
export async function answerQuestion(channelId: string, messageId: string, ask: Ask, answers: Record<string, string[]>): Promise<void> {
  try {
    await takenByGateway(() => GatewayLink.resolveQuestion(ask.questionRecordId, answers));
    clearPendingQuestion(channelId);
    useAppStore.getState().updateServerMessage(channelId, messageId, { askUser: { ...ask, answered: answers } });
  } catch (e) {
    console.error("[AskUserCard] question.resolve failed:", e);
    showToast(`提交失败：${errorText(e)}`, "error");
  }
}

/** The agent hears that no secret comes; a failure is only logged. */
export function cancelSecret(recordId: string): void {
  GatewayLink.cancelQuestion(recordId, "secret-input").catch((e) => console.error("[SecretInput] cancel failed:", e));
}

/** The secret goes to the question, for the hosts the agent named; true when the gateway took it (toasted either way). */
export async function saveSecret(prompt: SecretPrompt, secret: string): Promise<boolean> {
  try {
    await takenByGateway(() =>
      GatewayLink.resolveQuestion(prompt.questionRecordId, { [prompt.questionId]: [secret] }, "secret-input", prompt.allowedHosts ?? []),
    );
    showToast("密钥已安全保存", "success");
    return true;
  } catch (e) {
    console.error("[SecretInput] Saving failed:", errorText(e));
    showToast(`保存失败：${errorText(e)}`, "error");
    return false;
  }
}

/** Aborts the runs of the channel's working bots; a bot without a recorded session is left alone. */
export async function stopChannelWork(channelId: string): Promise<void> {
  const s = useAppStore.getState();
  const working = s.botThinkingBots[channelId] ?? [];
  if (working.length === 0) return;
  const targets = working.filter((id) => s.botSessionMap[id]);
  const results = await Promise.allSettled(
    targets.map((id) => {
      const runId = s.botRunMap[id];
      return takenByGateway(() =>
        GatewayLink.request("chat.abort", runId ? { sessionKey: s.botSessionMap[id], runId } : { sessionKey: s.botSessionMap[id] }),
      );
    }),
  );
  const stopped = targets.filter((_, i) => results[i].status === "fulfilled");
  for (const r of results) if (r.status === "rejected") console.error("[StopWork] chat.abort failed:", r.reason);
  const now = useAppStore.getState();
  const rest = (now.botThinkingBots[channelId] ?? []).filter((id) => !stopped.includes(id));
  now.setBotThinkingBots(channelId, rest);
  now.setBotThinking(channelId, rest.length > 0);
  now.removeBotSessions(stopped);
  now.clearChannelEventFeedback(channelId);
  if (stopped.length < targets.length) showToast("部分机器人未能中止，正在继续工作", "error");
}
