// The community service's REST client: one shared instance for the whole page, wired to the
// page's fetch, the shell's HTTP facility and the native commands.
import { localCommands, platformFetch, readGatewayToken, serviceBaseUrl, shellFetch } from "../native";
import { ApiClient } from "./apiClient";
import type { BotTemplates, TeamAvatar, TemplateCategory, UploadedFile } from "./types";

export { ApiClient } from "./apiClient";
export { ApiError, REQUEST_TIMEOUT_MS, type ApiDeps } from "./client";
export { isDeviceChallenge } from "./endpoints/auth";
export { generateMessageId } from "./messageId";
export { mimeTypeForName } from "./mime";
export type * from "./types";

export const apiClient = new ApiClient({
  baseUrl: serviceBaseUrl,
  fetch: (url, init) => platformFetch(url, init),
  shellFetch: (url, init) => shellFetch(url, init),
  webFetch: (url, init) => fetch(url, init),
  local: localCommands,
  gatewayToken: readGatewayToken,
});

/** The attachment upload: the public address of the file, or null when every way failed. */
export function uploadFile(file: File, token?: string | null): Promise<string | null> {
  return apiClient.uploadFile(file, token);
}

// The avatar pickers' calls, as plain functions.

/** GET "/api/upload/team_avatars": the community avatar choices. */
export function getTeamAvatars(): Promise<TeamAvatar[]> {
  return apiClient.getTeamAvatars();
}

/** POST "/api/upload/avatar" as a form with the field "file"; answers {url}. */
export function uploadBotAvatar(file: File): Promise<UploadedFile> {
  return apiClient.uploadBotAvatar(file);
}

/** GET "/api/bot-templates" (all categories without an argument). */
export function getBotTemplates(category?: string): Promise<BotTemplates> {
  return apiClient.getBotTemplates(category);
}

/** GET "/api/bot-templates/categories": the answer's `categories`, or []. */
export function getBotTemplateCategories(): Promise<TemplateCategory[]> {
  return apiClient.getBotTemplateCategories();
}
