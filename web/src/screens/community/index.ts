// The community screens: the sidebar with its dialogs, the community and channel settings, and the
// permission levels and identity groups they share with the member list.
export { Sidebar, type SidebarProps } from "./Sidebar";
export { ChannelRow, type ChannelRowProps } from "./ChannelRow";
export { CommunitySettings, type CommunitySettingsProps } from "./CommunitySettings";
export { ChannelSettings, type ChannelSettingsProps } from "./ChannelSettings";
export * from "./permissions";
export { PermissionLevelGuide } from "./PermissionLevelGuide";
export { IdentityGroupEditor } from "./IdentityGroupEditor";
export { MemberList, MemberRow, INSERT_MENTION, type MemberListProps } from "./MemberList";
export { groupMembers, loadChannelMembers, loadDmMembers, MISSING_ACCOUNT } from "./members";
export { PermissionPicker, IdentityGroupPicker, ChannelJoinPicker, type CommunityMemberRecord } from "./pickers";
export {
  MemberContextMenu,
  MemberNotice,
  feedbackNotice,
  useMemberNotice,
  MEMBER_NOTICE_MS,
  type MemberContextMenuProps,
} from "./MemberContextMenu";
export { DMChannelList, ConversationRow, type DMChannelListProps, type ConversationRowProps } from "./DMChannelList";
export { AddMembersDialog, type AddMembersDialogProps } from "./AddMembersDialog";
export { ExportChatDialog, type ExportChatDialogProps } from "./ExportChatDialog";
export { conversationEntries, type ConversationEntry } from "./directMessages";
