export { ProfilePage } from "./ProfilePage";
export { AppearancePage } from "./AppearancePage";
export { NotificationsPage } from "./NotificationsPage";
export { PrivacyPage } from "./PrivacyPage";
export { AccountSection, type AccountSectionProps } from "./account/AccountSection";
export { TITLE_BAR_PRESETS, STATUS_CHOICES } from "./choices";
export type { AvatarPickerProps, AvatarPickerComponent } from "./parts";
