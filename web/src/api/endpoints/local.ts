import { prop, type CoreClass } from "./common";

/** What the client reaches on this machine instead of the service: native commands and the local gateway. */
export function LocalEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    listLocalAgents() {
      return this.deps.local.listAgents();
    }
    saveWecomAccounts(accounts: unknown[]) {
      return this.deps.local.saveWecomAccounts(accounts);
    }
    getWecomAccounts() {
      return this.deps.local.getWecomAccounts();
    }
    getWecomStatus() {
      return this.deps.local.getWecomStatus();
    }
    async getOpenClawAgentFiles(agentId: string): Promise<{ identity: string; soul: string }> {
      const id = agentId.replace(/^openclaw\//, "");
      const [identity, soul] = await Promise.all([this.deps.local.readAgentFile(id, "identity"), this.deps.local.readAgentFile(id, "soul")]);
      return { identity, soul };
    }
    async updateOpenClawAgentFile(agentId: string, fileType: string, content: string): Promise<{ ok: true }> {
      await this.deps.local.writeAgentFile(agentId.replace(/^openclaw\//, ""), fileType, content);
      return { ok: true };
    }
    async chatWithGateway(model: string, dmId: string, content: string): Promise<string> {
      const res = await this.deps.webFetch("http://127.0.0.1:18789/v1/chat/completions", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.deps.gatewayToken()}` },
        body: JSON.stringify({ model, messages: [{ role: "user", content }], user: `dm-${dmId}` }),
      });
      if (!res.ok) throw new Error(`Gateway error: ${res.status}`);
      const answer: unknown = await res.json();
      return (prop(prop(prop(prop(answer, "choices"), "0"), "message"), "content") ?? "") as string;
    }
  };
}
