// The service calls the avatar pickers make. They belong to the REST client; this is the one place the kit
// reaches it, so the client can be swapped in tests.
export { getBotTemplateCategories, getBotTemplates, getTeamAvatars, uploadBotAvatar } from "../api";
export type { BotTemplate, TeamAvatar } from "../api";
