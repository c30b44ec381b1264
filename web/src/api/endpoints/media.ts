import { ApiError, enc } from "../client";
import type { BotTemplates, KnowledgeCategory, KnowledgeDoc, TeamAvatar, TemplateCategory, UploadedFile } from "../types";
import { prop, type CoreClass } from "./common";

/** Avatar uploads and choices, bot templates and the knowledge base. */
export function MediaEndpoints<B extends CoreClass>(Base: B) {
  return class extends Base {
    /** A multipart upload without the bearer header and without the 30 s abort. */
    async uploadAvatar(file: File): Promise<UploadedFile> {
      const form = new FormData();
      form.append("file", file);
      const res = await this.deps.fetch(`${this.baseUrl}/api/upload/avatar`, { method: "POST", body: form });
      if (!res.ok) throw new ApiError("Upload failed", res.status);
      return (await res.json()) as UploadedFile;
    }
    uploadBotAvatar(file: File): Promise<UploadedFile> {
      return this.uploadAvatar(file);
    }
    getTeamAvatars() {
      return this.request("/api/upload/team_avatars") as Promise<TeamAvatar[]>;
    }
    getBotAvatars() {
      return this.request("/api/avatar-templates");
    }
    getBotTemplates(category?: string) {
      return this.request(`/api/bot-templates${category ? `?category=${enc(category)}` : ""}`) as Promise<BotTemplates>;
    }
    async getBotTemplateCategories(): Promise<TemplateCategory[]> {
      return (prop(await this.request("/api/bot-templates/categories"), "categories") ?? []) as TemplateCategory[];
    }
    async getKnowledgeCategories(): Promise<KnowledgeCategory[]> {
      return (prop(await this.request("/api/corvel/knowledge/categories"), "data") ?? []) as KnowledgeCategory[];
    }
    async getKnowledgeDocs(category: string): Promise<KnowledgeDoc[]> {
      return (prop(await this.request(`/api/corvel/knowledge?category=${enc(category)}`), "data") ?? []) as KnowledgeDoc[];
    }
    async getKnowledgeDoc(category: string, code: string) {
      return prop(await this.request(`/api/corvel/knowledge/${enc(category)}/${enc(code)}`), "data") as KnowledgeDoc | undefined;
    }
  };
}
