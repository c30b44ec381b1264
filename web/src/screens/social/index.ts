// The social screens around the community: friends and the block list, friend requests, the
// notification bell and the support team.
export { FriendsPage, type FriendsPageProps } from "./FriendsPage";
export { AddFriendDialog, type AddFriendDialogProps } from "./AddFriendDialog";
export { NotificationBell, NotificationPanel, type NotificationPanelProps } from "./NotificationBell";
export { FriendRequestDialog, ANSWERED_REMOVAL_MS, type FriendRequestDialogProps } from "./FriendRequestDialog";
export { SupportTeamPage } from "./SupportTeamPage";
