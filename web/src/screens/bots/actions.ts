// Actions that the detail panel and the context menu share.
import { apiClient, type WireBot } from "../../api";
import { agentCommands } from "../../native";
import { useAppStore } from "../../store";
import { localAgentId } from "./identity";
import { fieldOf } from "../../shared";

/** The local agent of a bot as the service records it, or null (unbound, or the lookup failed). */
export async function boundAgent(botId: string, machineHash?: string): Promise<string | null> {
  try {
    const b = await apiClient.getBotAgentBinding(botId, machineHash);
    return b?.bound && b.agent_id ? localAgentId(b.agent_id) : null;
  } catch {
    return null;
  }
}


/** Opens the conversation with the bot, creating it when there is none; false when nothing opened. */
export async function openBotConversation(userId: string | undefined, bot: WireBot, acceptDataId: boolean): Promise<boolean> {
  if (!userId) return false;
  const store = useAppStore.getState();
  const open = (id: string) => {
    const s = useAppStore.getState();
    s.setCurrentChannel(id);
    s.setDmMode(true);
    s.setUserSettingsOpen(false);
  };
  const existing = store.dmChannels.find((c) => c.friendId === bot.bot_id);
  if (existing) {
    open(existing.id);
    return true;
  }
  try {
    const answer: unknown = await apiClient.createDM(userId, [bot.bot_id]);
    const id = fieldOf(answer, "id") ?? (acceptDataId ? fieldOf(fieldOf(answer, "data"), "id") : undefined);
    if (typeof id !== "string" || id === "") throw new Error("no conversation id");
    const entry = { id, friendId: bot.bot_id, friendName: bot.name || bot.bot_id, ...(bot.avatar_url ? { avatar: bot.avatar_url } : {}) };
    useAppStore.getState().setDMChannels([entry, ...useAppStore.getState().dmChannels]);
    open(id);
    return true;
  } catch (e) {
    console.error("Failed to create DM:", e);
    return false;
  }
}

/**
 * Deletes the bot at the service and, when asked, its local agent; then refreshes the conversations.
 * False when the service refused: nothing else has happened then.
 */
export async function deleteBotAndAgent(botId: string, agentId: string | null, userId: string | undefined): Promise<boolean> {
  try {
    await apiClient.deleteBot(botId);
  } catch (e) {
    console.error("Failed to delete bot:", e);
    return false;
  }
  if (agentId) {
    try {
      await agentCommands.deleteAgent(agentId);
    } catch (e) {
      console.error("Failed to delete OpenClaw agent:", e);
    }
  }
  if (userId) {
    try {
      useAppStore.getState().setDMChannels(await apiClient.getDMs(userId));
    } catch (e) {
      console.error("Failed to refresh DM channels:", e);
    }
  }
  return true;
}
