import { enc } from "../client";
import type { AgentBindBody, AgentBinding, AgentsAnswer, BotBody, BotsAnswer, CreatedBot, WireBot } from "../types";
import { dataOr, del, isList, post, prop, put, type CoreClass } from "./common";

/** The user's bots and their bindings to this machine's agents. */
export function BotEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    getBots(uid: string, machineHash?: string) {
      const q = machineHash ? `&machine_hash=${enc(machineHash)}` : "";
      return this.request(`/api/user/bots?uid=${enc(uid)}${q}`) as Promise<BotsAnswer>;
    }
    async getAllBots(uid: string): Promise<WireBot[]> {
      const devices = prop(await this.getBots(uid), "devices");
      return (isList(devices) ? devices : []).flatMap((d) => {
        const bots = prop(d, "bots");
        return isList(bots) ? (bots as WireBot[]) : [];
      });
    }
    createBot(payload: BotBody) {
      return this.request("/api/user/bots", post(payload)) as Promise<CreatedBot>;
    }
    updateBot(botId: string, payload: BotBody) {
      return this.request(`/api/user/bots/${enc(botId)}`, put(payload)) as Promise<WireBot>;
    }
    /** The new token; an answer without `token` is taken as the token itself. */
    async resetBotToken(botId: string): Promise<string> {
      const answer = await this.request(`/api/user/bots/${enc(botId)}/token`, put());
      return (prop(answer, "token") ?? answer) as string;
    }
    deleteBot(botId: string) {
      return this.request(`/api/user/bots/${enc(botId)}`, del);
    }
    getOpenClawAgents(machineHash?: string) {
      return this.request(`/api/openclaw-agents${machineHash ? `?machine_hash=${enc(machineHash)}` : ""}`) as Promise<AgentsAnswer>;
    }
    bindOpenClawAgent(payload: AgentBindBody) {
      return this.request("/api/openclaw-agents/bind", post(payload));
    }
    async getBatchBotBindings(botIds: string[], machineHash?: string) {
      const payload: Record<string, unknown> = { bot_ids: botIds };
      if (machineHash) payload.machine_hash = machineHash;
      return dataOr(await this.request("/api/openclaw-agents/bots/bindings", post(payload)));
    }
    getBotAgentBinding(botId: string, machineHash?: string) {
      const q = machineHash ? `?machine_hash=${enc(machineHash)}` : "";
      return this.request(`/api/openclaw-agents/bot/${enc(botId)}${q}`) as Promise<AgentBinding>;
    }
  };
}
