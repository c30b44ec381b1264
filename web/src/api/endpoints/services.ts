import { enc } from "../client";
import type { AiProvider, MpAccountBody, MpAccountCreated } from "../types";
import { del, post, prop, type CoreClass } from "./common";

/** Official accounts, the model catalogue and the service's health. */
export function ServiceEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    async getMpAccounts(uid: string): Promise<unknown[]> {
      return (prop(await this.request(`/api/mp/accounts?uid=${enc(uid)}`), "items") ?? []) as unknown[];
    }
    createMpAccount(payload: MpAccountBody) {
      return this.request("/api/mp/accounts", post(payload)) as Promise<MpAccountCreated>;
    }
    deleteMpAccount(slug: string) {
      return this.request(`/api/mp/accounts/${enc(slug)}`, del);
    }
    async getAiProviders(): Promise<AiProvider[]> {
      return (prop(await this.request("/api/ai/providers"), "providers") ?? []) as AiProvider[];
    }
    health() {
      return this.request("/health");
    }
  };
}
