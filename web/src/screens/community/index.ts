// The community screens: the sidebar with its dialogs, the community and channel settings, and the
// permission levels and identity groups they share with the member list.
export { Sidebar, type SidebarProps } from "./Sidebar";
export { ChannelRow, type ChannelRowProps } from "./ChannelRow";
export { CommunitySettings, type CommunitySettingsProps } from "./CommunitySettings";
export { ChannelSettings, type ChannelSettingsProps } from "./ChannelSettings";
export * from "./permissions";
