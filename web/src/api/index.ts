// The community service's REST client. Only the calls the interface kit needs are declared so far; they
// answer "未实现" until the client itself is built.

export interface TeamAvatar {
  filename: string;
  url: string;
}

export interface BotTemplate {
  id: string | number;
  name: string;
  avatar_path: string;
  category: string;
  soul_content?: string;
}

const notBuilt = (name: string) => Promise.reject(new Error(`未实现: ${name}`));

/** GET "/api/upload/team_avatars": the community avatar choices. */
export function getTeamAvatars(): Promise<TeamAvatar[]> {
  return notBuilt("getTeamAvatars");
}

/** POST "/api/upload/avatar" as a form with the field "file"; answers {url}. */
export function uploadBotAvatar(_file: File): Promise<{ url: string }> {
  return notBuilt("uploadBotAvatar");
}

/** GET "/api/bot-templates" (all categories without an argument). */
export function getBotTemplates(_category?: string): Promise<{ templates: BotTemplate[] }> {
  return notBuilt("getBotTemplates");
}

/** GET "/api/bot-templates/categories": the answer's `categories`, or []. */
export function getBotTemplateCategories(): Promise<unknown[]> {
  return notBuilt("getBotTemplateCategories");
}
