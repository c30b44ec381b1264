export interface CommunitySettingsProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
}
export function CommunitySettings(_p: CommunitySettingsProps) {
  return null;
}
