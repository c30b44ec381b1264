// Actions that the detail panel and the context menu share.
import { ApiError, apiClient, type WireBot } from "../../api";
import { agentCommands, resolveMediaUrl, serviceBaseUrl } from "../../native";
import { useAppStore } from "../../store";
import { localAgentId } from "./identity";
import { errorText, fieldOf } from "../../shared";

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

/** The agent account bound to a bot as the service records it; null when unbound or the lookup failed. */
export async function agentAccountOf(botId: string): Promise<{ id: string; name: string } | null> {
  try {
    const info = (await apiClient.getBotAgentBinding(botId)) as { bound?: boolean; agent_id?: string; agent_name?: string };
    return info?.bound && info.agent_id && info.agent_name ? { id: info.agent_id, name: info.agent_name } : null;
  } catch {
    return null;
  }
}

/** Renames the bot; its conversation takes the new name too. The name the service answered, or null. */
export async function renameBot(botId: string, name: string): Promise<string | null> {
  try {
    const answer = await apiClient.updateBot(botId, { name });
    if (typeof answer?.name !== "string") return "";
    const s = useAppStore.getState();
    s.setDMChannels(s.dmChannels.map((c) => (c.friendId === botId ? { ...c, friendName: answer.name } : c)));
    return answer.name;
  } catch {
    return null;
  }
}

/** A picture address as the service stores it: its own base left off. */
function stripServiceBase(url: string): string {
  return serviceBaseUrl && url.startsWith(serviceBaseUrl) ? url.slice(serviceBaseUrl.length) : url;
}

/** Saves the changed name and picture; the bot as saved, or the error text to show. */
export async function saveBot(bot: WireBot, name: string, avatar: string | null): Promise<{ bot: WireBot } | { error: string }> {
  const body: { name?: string; avatar_url?: string } = {};
  if (name !== (bot.name ?? "")) body.name = name;
  if (avatar !== null) body.avatar_url = stripServiceBase(avatar);
  try {
    const answer = await apiClient.updateBot(bot.bot_id, body);
    return { bot: { ...bot, name: answer?.name ?? bot.name, avatar_url: answer?.avatar_url ? resolveMediaUrl(answer.avatar_url) : "" } };
  } catch (e) {
    console.error("[SaveBot]", e);
    const status = e instanceof ApiError ? ` (HTTP${e.status})` : "";
    return { error: `${errorText(e) || "保存失败"}${status}` };
  }
}

/** The bot's new token, or null (the failure is logged). */
export async function resetToken(botId: string): Promise<string | null> {
  try {
    return await apiClient.resetBotToken(botId);
  } catch (e) {
    console.error("Failed to reset token:", e);
    return null;
  }
}
