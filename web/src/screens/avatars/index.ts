export { AvatarPicker, type AvatarPickerProps } from "./AvatarPicker";
export { CommunityAvatarPicker, sortTeamAvatars, type CommunityAvatarPickerProps } from "./CommunityAvatarPicker";
export { TemplateAvatarGrid, isTemplateSelected, type TemplateAvatarGridProps } from "./TemplateAvatarGrid";
