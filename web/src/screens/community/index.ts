// The community screens: the sidebar with its dialogs, the community and channel settings, and the
// permission levels and identity groups they share with the member list.
export { Sidebar, type SidebarProps, type MessagesViewParts } from "./Sidebar";
export { ChannelRow, type ChannelRowProps } from "./ChannelRow";
export { CommunitySettings, type CommunitySettingsProps } from "./CommunitySettings";
export { ChannelSettings, type ChannelSettingsProps } from "./ChannelSettings";
export * from "./permissions";
export { PermissionLevelGuide } from "./PermissionLevelGuide";
export { IdentityGroupEditor } from "./IdentityGroupEditor";
export { MemberList, MemberRow, INSERT_MENTION, type MemberListProps } from "./MemberList";
export { groupMembers, loadChannelMembers, loadDmMembers, MISSING_ACCOUNT, type CommunityMemberRecord } from "./members";
export { PermissionPicker, IdentityGroupPicker, ChannelJoinPicker } from "./pickers";
export { MemberContextMenu, MemberNotice, feedbackNotice, useMemberNotice, MEMBER_NOTICE_MS, type MemberContextMenuProps } from "./MemberContextMenu";
