// The bot screens' calls and decisions: the bots of each device and this machine, a bot's agent (binding,
// model, sessions), conversations with a bot, renaming, saving, deleting and the token, and what the
// creation dialogs load (templates, their categories, knowledge categories, an avatar from a file).
import { ApiError, apiClient, uploadBotAvatar, type BotTemplate, type KnowledgeCategory, type WireBot } from "../../api";
import { showToast } from "../../kit";
import {
  agentCommands,
  gatewayCommands,
  getDeviceName,
  getMachineHash,
  modelCommands,
  resolveMediaUrl,
  serviceBaseUrl,
  type ConfiguredModel,
} from "../../native";
import { refreshLocalBotIds, reportBotPresenceNow } from "../../realtime";
import { useAppStore } from "../../store";
import { groupDevices, localAgentId, type DeviceGroup } from "./identity";
import { errorText, errorTextOr, fieldOf } from "../../shared";

/** The local agent of a bot as the service records it, or null (unbound, or the lookup failed). */
export async function boundAgent(botId: string, machineHash?: string): Promise<string | null> {
  try {
    const b = await apiClient.getBotAgentBinding(botId, machineHash);
    return b?.bound && b.agent_id ? localAgentId(b.agent_id) : null;
  } catch {
    return null;
  }
}

/**
 * The WeCom accounts bound to the local agent (by the card or by hand in openclaw.json), as "name（id）": deleting the
 * agent switches them off. None when the list cannot be read.
 */
export async function wecomAccountsOf(agentId: string): Promise<string[]> {
  try {
    const list: unknown = await agentCommands.wecomAccountsOf(agentId);
    return (Array.isArray(list) ? list : []).map((a) => `${String(fieldOf(a, "name") ?? "")}（${String(fieldOf(a, "accountId") ?? "")}）`);
  } catch {
    return [];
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

/** What deleting a bot came to; `notice` (nothing deleted) is for the dialog to say. */
export type BotDeletion = { deleted: true } | { deleted: false; notice?: string };

/** Why the agent cannot go with its bot while the gateway is not linked: nothing is deleted then. */
export const agentNotNowText = (agentId: string): string =>
  `Gateway 未连接，现在无法删除 Agent「${agentId}」，机器人也未删除。请等 Gateway 连接后再删除，或选择「仅删除乌玛罗机器人」。`;

/** The native side's answer when the link went down between the check and the agent's deletion. */
const NOT_LINKED = "Gateway 未连接";

/**
 * Deletes the bot at the service and, when asked, its local agent; then refreshes the conversations.
 * Not deleted when the service refused, or when the agent was asked for while the gateway is not linked:
 * the agent can only go through the gateway, and once the bot is gone nothing here can delete it.
 */
export async function deleteBotAndAgent(botId: string, agentId: string | null, userId: string | undefined): Promise<BotDeletion> {
  if (agentId) {
    const state = await gatewayCommands.connectionState().catch(() => null);
    if (state !== "Authenticated") return { deleted: false, notice: agentNotNowText(agentId) };
  }
  try {
    await apiClient.deleteBot(botId);
  } catch (e) {
    console.error("Failed to delete bot:", e);
    return { deleted: false };
  }
  if (agentId) {
    try {
      await agentCommands.deleteAgent(agentId);
    } catch (e) {
      console.error("Failed to delete OpenClaw agent:", e);
      // The confirmation promised the agent gone and its WeCom accounts off. Once the bot is gone the agent
      // is no longer this application's to delete: a link lost meanwhile leaves it to OpenClaw.
      const why = errorTextOr(e, "未知错误");
      showToast(
        why.startsWith(NOT_LINKED)
          ? `机器人已删除，但 Gateway 刚刚断开，OpenClaw Agent「${agentId}」未删除，请在 OpenClaw 里删除它`
          : `机器人已删除，但删除其 OpenClaw Agent 时出错：${why}`,
        "error",
      );
    }
  }
  if (userId) {
    try {
      useAppStore.getState().setDMChannels(await apiClient.getDMs(userId));
    } catch (e) {
      console.error("Failed to refresh DM channels:", e);
    }
  }
  return { deleted: true };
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

// ---- the manager page ----

/** This machine's hash and name; either is empty when it could not be read. */
export async function thisMachine(): Promise<{ hash: string; name: string }> {
  const [hash, name] = await Promise.all([getMachineHash().catch(() => ""), getDeviceName().catch(() => "")]);
  return { hash, name };
}

/** The user's bots by device, this machine first; null (logged) when the list could not be loaded. */
export async function loadDeviceGroups(userId: string, machineHash: string): Promise<DeviceGroup[] | null> {
  try {
    const answer = await apiClient.getBots(userId);
    return groupDevices(answer?.devices, machineHash);
  } catch (e) {
    console.error("Failed to load bots:", e);
    return null;
  }
}

/** This machine's bot ids and identities, read again after a bot came or went. */
export const refreshBotIds = (userId: string): Promise<void> => refreshLocalBotIds(userId).then(() => undefined);

/**
 * The service knows this machine's first bot only as offline until presence reports it, so the report
 * goes before the list is read again, which would otherwise show the machine offline.
 */
export const announceNewBot = (): Promise<void> => reportBotPresenceNow();

/** After a bot was created: this machine's bot ids, and the conversations (the new bot's among them). */
export async function refreshAfterCreate(userId: string): Promise<void> {
  await refreshLocalBotIds(userId);
  try {
    useAppStore.getState().setDMChannels(await apiClient.getDMs(userId));
  } catch (e) {
    console.error("Failed to refresh DM channels:", e);
  }
}

// ---- a bot's agent ----

/** The agent whose model the menu switches; null (toasted) when the bot has none or the lookup failed. */
export async function agentForModelSwitch(botId: string): Promise<string | null> {
  try {
    const b = await apiClient.getBotAgentBinding(botId);
    if (b?.bound && b.agent_id) return localAgentId(b.agent_id);
    showToast("该机器人未绑定 Agent，无法切换模型", "error");
  } catch {
    showToast("获取 Agent 绑定信息失败");
  }
  return null;
}

/** Clears the bound agent's sessions, then reads this machine's bot ids again; a failure is logged. */
export async function resetBotAgent(botId: string, userId: string | undefined): Promise<void> {
  try {
    const b = await apiClient.getBotAgentBinding(botId);
    if (b?.bound && b.agent_id) await agentCommands.clearAgentSessions(localAgentId(b.agent_id));
    if (userId) await refreshLocalBotIds(userId);
  } catch (e) {
    console.error("Failed to reset agent sessions:", e);
  }
}

/**
 * The configured models and the agent's own ("provider/model"), each empty when it could not be read; `problem` is the
 * native side's reason then (an openclaw.json it cannot parse, named with its line), so that no list reads as empty.
 */
export async function loadModelChoices(agentId: string): Promise<{ models: ConfiguredModel[]; current: string | null; problem: string | null }> {
  let listProblem: string | null = null;
  let modelProblem: string | null = null;
  const [list, model] = await Promise.all([
    modelCommands.listAiProviders().catch((e: unknown) => {
      listProblem = errorTextOr(e, "无法读取已配置的模型");
      return null;
    }),
    agentCommands.getAgentModel(agentId).catch((e: unknown) => {
      modelProblem = errorTextOr(e, "无法读取当前模型");
      return null;
    }),
  ]);
  return {
    models: Array.isArray(list) ? list : [],
    current: typeof model?.model === "string" && model.model !== "" ? model.model : null,
    problem: listProblem ?? modelProblem,
  };
}

export async function setAgentModel(agentId: string, provider: string, modelId: string): Promise<void> {
  await agentCommands.setAgentModel(agentId, provider, modelId);
}

// ---- the creation dialogs ----

function categoryName(raw: unknown): string | null {
  if (typeof raw === "string") return raw;
  if (raw && typeof raw === "object" && typeof (raw as { category?: unknown }).category === "string") return (raw as { category: string }).category;
  return null;
}

/** The templates; null (logged) when they could not be loaded. */
export function loadTemplates(): Promise<BotTemplate[] | null> {
  return apiClient.getBotTemplates().then(
    (a) => (Array.isArray(a?.templates) ? a.templates : []),
    (e: unknown) => {
      console.error("Failed to load templates:", e);
      return null;
    },
  );
}

/** The knowledge categories; null (logged) when they could not be loaded. */
export function loadKnowledgeCategories(): Promise<KnowledgeCategory[] | null> {
  return apiClient.getKnowledgeCategories().then(
    (k) => (Array.isArray(k) ? k : []),
    (e: unknown) => {
      console.error("Failed to load knowledge categories:", e);
      return null;
    },
  );
}

/** The template categories with their tips; null (logged) when they could not be loaded. */
export function loadTemplateCategories(): Promise<{ category: string; tips?: string }[] | null> {
  return apiClient.getBotTemplateCategories().then(
    (list) =>
      (Array.isArray(list) ? list : []).flatMap((raw) => {
        const category = categoryName(raw);
        const tips = raw && typeof raw === "object" && typeof raw.tips === "string" ? raw.tips : undefined;
        return category === null ? [] : [{ category, tips }];
      }),
    (e: unknown) => {
      console.error("Failed to load template categories:", e);
      return null;
    },
  );
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** The uploaded file's address; when the upload failed, the file itself as a data address; null when neither. */
export async function avatarFromFile(file: File): Promise<string | null> {
  try {
    const { url } = await uploadBotAvatar(file);
    return url || null;
  } catch (err) {
    console.error("Avatar upload failed:", err);
    try {
      return await readAsDataUrl(file);
    } catch {
      return null;
    }
  }
}
