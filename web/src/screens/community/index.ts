// The community screens, a folder per feature: sidebar/ (the rail, the channel tree, their menus and dialogs),
// community_settings/, channel_settings/ and members/ (the member column, the member menu and pickers); the
// permission levels and identity groups they all share live in permissions.ts.
export { Sidebar, type SidebarProps, type MessagesViewParts } from "./sidebar/Sidebar";
export { ChannelRow, type ChannelRowProps } from "./sidebar/ChannelRow";
export { CommunitySettings, type CommunitySettingsProps } from "./community_settings/CommunitySettings";
export { ChannelSettings, type ChannelSettingsProps } from "./channel_settings/ChannelSettings";
export * from "./permissions";
export { PermissionLevelGuide } from "./community_settings/PermissionLevelGuide";
export { IdentityGroupEditor } from "./community_settings/IdentityGroupEditor";
export { MemberList, MemberRow, INSERT_MENTION, type MemberListProps } from "./members/MemberList";
export { groupMembers, MISSING_ACCOUNT, type CommunityMemberRecord } from "./members/members";
export { loadChannelMembers, loadDmMembers } from "./members/memberActions";
export { PermissionPicker, IdentityGroupPicker, ChannelJoinPicker } from "./members/pickers";
export {
  MemberContextMenu,
  MemberNotice,
  feedbackNotice,
  useMemberNotice,
  MEMBER_NOTICE_MS,
  type MemberContextMenuProps,
} from "./members/MemberContextMenu";
