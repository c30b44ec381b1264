export { BotManagerPage, type BotManagerPageProps } from "./BotManagerPage";
export { BotContextMenu, type BotContextMenuProps } from "./BotContextMenu";
export { SwitchModelDialog, type SwitchModelDialogProps } from "./SwitchModelDialog";
export { CreateBotFromTemplateDialog, CreateBotDialog, type CreateDialogProps } from "./CreateBotDialogs";
export { AGENT_ID_RULE_TEXT, agentSlug, buildIdentityContent, isValidAgentId, splitModel, groupDevices, type DeviceGroup } from "./identity";
