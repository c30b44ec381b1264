export interface ChannelSettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
  channelId: string;
  channelName: string;
}
export function ChannelSettings(_p: ChannelSettingsProps) {
  return null;
}
