// Creating one bot: the bot at the service, its agent in the local gateway, the template's knowledge as
// skills, then the binding that tells the service which machine and agent answer for the bot.
import { apiClient, type BotBody, type CreatedBot } from "../../api";
import { agentCommands, getMachineHash, serviceBaseUrl } from "../../native";
import { AGENT_ID_RULE_TEXT, buildIdentityContent, isValidAgentId, typedIdentityContent } from "./identity";
import { errorTextOr } from "../../shared";

export interface NewBot {
  userId: string;
  name: string;
  agentId: string;
  identity: string;
  machineHash?: string;
  deviceName?: string;
  /** Template dialog only: the avatar path and the service's knowledge category of the template. */
  avatar?: string;
  knowledgeCategory?: string;
  fromTemplate: boolean;
}

export type CreateOutcome = { ok: true; bot: CreatedBot } | { ok: false; error: string };

/** How the registration's error begins when it cannot tell whether the gateway created the agent. */
export const AGENT_OUTCOME_UNKNOWN = "无法确认机器人是否已创建";

/**
 * An address on the service itself keeps only its path there; any other address (a template's picture
 * elsewhere) stays whole, since its path alone would name nothing. An address that does not parse stays whole.
 */
export function avatarPath(avatar: string, serviceBase: string = serviceBaseUrl): string {
  if (!avatar.startsWith("http")) return avatar;
  try {
    const url = new URL(avatar);
    return url.origin === new URL(serviceBase).origin ? url.pathname : avatar;
  } catch {
    return avatar;
  }
}

/**
 * A skill name becomes a folder of the agent's workspace: only a plain file name may, so a document code
 * from the service cannot lead the write elsewhere.
 */
export function isPlainFileName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
}

async function writeKnowledgeSkills(agentId: string, category: string): Promise<void> {
  let docs;
  try {
    docs = await apiClient.getKnowledgeDocs(category);
  } catch (e) {
    console.error("[CreateBot] Failed to fetch knowledge docs:", e);
    return;
  }
  for (const doc of Array.isArray(docs) ? docs : []) {
    const code = typeof doc?.code === "string" ? doc.code : "";
    const content = typeof doc?.content === "string" ? doc.content : "";
    if (code === "" || content === "") continue;
    if (!isPlainFileName(code)) {
      console.warn("[CreateBot] Skipped skill with a name that is not a file name:", code);
      continue;
    }
    try {
      await agentCommands.writeAgentSkill(agentId, code, content);
    } catch (e) {
      console.error("[CreateBot] Failed to write skill", code, e);
    }
  }
}

/**
 * A bot whose agent could not be made is taken back at the service: bound, it would never answer, and a second
 * attempt would leave two bots of that name. When the service keeps it anyway, the text says so.
 */
async function withdrawBot(bot: CreatedBot, name: string, why: string): Promise<string> {
  try {
    await apiClient.deleteBot(bot.bot_id);
    return why;
  } catch (e) {
    console.error("[CreateBot] Failed to withdraw the bot whose agent was not created:", e);
    return `${why}（服务端已留下未绑定的机器人“${name}”，可在机器人列表中删除）`;
  }
}

/**
 * createBot → register_openclaw_agent → skills → bind. A failure of either of the first two ends the attempt with
 * its text; a bot made for an agent that could not be created is withdrawn, never bound. One whose agent may exist
 * (the registration could not tell) is kept unbound: withdrawn, it would leave the agent behind without its bot.
 */
export async function createBotWithAgent(input: NewBot): Promise<CreateOutcome> {
  const id = input.agentId.trim();
  const name = input.name.trim();
  if (!isValidAgentId(id)) return { ok: false, error: AGENT_ID_RULE_TEXT };
  const machineHash = input.machineHash || (await getMachineHash());
  const identity = input.identity.trim();

  const body: BotBody = { user_id: input.userId, name };
  if (input.fromTemplate && input.avatar) body.avatar_url = avatarPath(input.avatar);
  if (identity) body.soul = identity;
  if (machineHash) body.machine_hash = machineHash;
  if (input.deviceName) body.device_name = input.deviceName;
  if (input.fromTemplate && input.knowledgeCategory) body.knowledge_category = input.knowledgeCategory;

  let bot: CreatedBot;
  try {
    bot = await apiClient.createBot(body);
  } catch (e) {
    console.error("Failed to create bot:", e);
    return { ok: false, error: errorTextOr(e, "创建失败，请重试") };
  }

  const identityContent = input.fromTemplate ? buildIdentityContent(input.identity, name) : typedIdentityContent(input.identity, name);
  try {
    await agentCommands.registerAgent(id, name, identityContent);
    if (input.fromTemplate) console.log("[CreateBot] OpenClaw agent registered, agent_id:", id);
  } catch (e) {
    console.error("[CreateBot] Failed to create OpenClaw agent:", e);
    const why = errorTextOr(e, "创建机器人失败，请重试");
    if (why.startsWith(AGENT_OUTCOME_UNKNOWN)) return { ok: false, error: `${why}（机器人“${name}”已保留，尚未绑定，可在机器人列表中查看或删除）` };
    return { ok: false, error: await withdrawBot(bot, name, why) };
  }

  if (input.fromTemplate && input.knowledgeCategory) await writeKnowledgeSkills(id, input.knowledgeCategory);

  const bind: Parameters<typeof apiClient.bindOpenClawAgent>[0] = {
    agent_id: `openclaw/${id}`,
    bot_id: bot.bot_id,
    uid: input.userId,
    machine_hash: machineHash || "",
  };
  if (input.deviceName) bind.device_name = input.deviceName;
  try {
    await apiClient.bindOpenClawAgent(bind);
  } catch (e) {
    console.error("[CreateBot] Agent created but bind failed:", e);
  }
  return { ok: true, bot };
}
