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

// Placeholder of the shared client until it is built: every request answers "未实现".
type Json = any;
const pending = (name: string): Promise<Json> => notBuilt(name);
export const apiClient = {
  token: null as string | null,
  setToken(token: string) {
    this.token = token;
  },
  clearToken() {
    this.token = null;
  },
  onUnauthorized(_callback: () => void) {},
  login: (_body: Json) => pending("login"),
  verifyDevice: (_challengeToken: string, _code: string, _method: string) => pending("verifyDevice"),
  sendVerificationCode: (_target: string | null, _type: string) => pending("sendVerificationCode"),
  checkPhone: (_phone: string) => pending("checkPhone"),
  validateInviteCode: (_code: string) => pending("validateInviteCode"),
  register: (_body: Json) => pending("register"),
  getUserXP: (_userId: string) => pending("getUserXP"),
  getCommunitiesWithPermission: (_userId?: string | null): Promise<Json[]> => pending("getCommunitiesWithPermission"),
  getChannels: (_communityId: string) => pending("getChannels"),
  getDMs: (_userId: string) => pending("getDMs"),
  getNotifications: (_userId: string) => pending("getNotifications"),
};
