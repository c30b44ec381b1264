// The community screens: the sidebar with its dialogs, the community and channel settings, and the
// permission levels and identity groups they share with the member list.
export { Sidebar, type SidebarProps, type MessagesViewParts } from "./sidebar/Sidebar";
export { ChannelRow, type ChannelRowProps } from "./sidebar/ChannelRow";
export { CommunitySettings, type CommunitySettingsProps } from "./community_settings/CommunitySettings";
export { ChannelSettings, type ChannelSettingsProps } from "./channel_settings/ChannelSettings";
export * from "./permissions";
export { PermissionLevelGuide } from "./community_settings/PermissionLevelGuide";
export { IdentityGroupEditor } from "./community_settings/IdentityGroupEditor";
export { MemberList, MemberRow, INSERT_MENTION, type MemberListProps } from "./members/MemberList";
export { groupMembers, loadChannelMembers, loadDmMembers, MISSING_ACCOUNT, type CommunityMemberRecord } from "./members/members";
export { PermissionPicker, IdentityGroupPicker, ChannelJoinPicker } from "./members/pickers";
export {
  MemberContextMenu,
  MemberNotice,
  feedbackNotice,
  useMemberNotice,
  MEMBER_NOTICE_MS,
  type MemberContextMenuProps,
} from "./members/MemberContextMenu";
