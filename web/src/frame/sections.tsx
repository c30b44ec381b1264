// The settings dialog's sections, in display order, each with the page it opens.
import {
  Bell,
  Bot,
  Cpu,
  Headphones,
  Link2,
  Palette,
  RefreshCw,
  Settings,
  Shield,
  ShieldCheck,
  User,
  Users,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import { AdvancedPage } from "../screens/advanced";
import { AvatarPicker } from "../screens/avatars";
import { BotManagerPage } from "../screens/bots";
import { ModelSettingsPage } from "../screens/models";
import { AccountSection, AppearancePage, NotificationsPage, PrivacyPage, ProfilePage } from "../screens/profile";
import { rememberChangedPassword, validatePassword } from "../screens/signin";
import { FriendsPage, SupportTeamPage } from "../screens/social";
import { SystemPermissionPage } from "../screens/sysperm";
import { TroubleshootPage } from "../screens/troubleshoot";
import { VersionPage } from "../screens/updates";
import { VuvuzivAza } from "../screens/vuvuzivaza";

/** What a page may need: the signed-in user, and closing the dialog. */
export interface PageContext {
  userId: string | undefined;
  onClose: () => void;
}

export interface SettingsSection {
  id: string;
  label: string;
  icon: LucideIcon;
  page: (context: PageContext) => ReactNode;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "profile", label: "个人资料", icon: User, page: ({ userId }) => <ProfilePage userId={userId} AvatarPicker={AvatarPicker} /> },
  {
    id: "account",
    label: "账号设备",
    icon: ShieldCheck,
    page: ({ userId, onClose }) => (
      <AccountSection
        userId={userId}
        onClose={onClose}
        AvatarPicker={AvatarPicker}
        passwordRule={validatePassword}
        rememberPassword={rememberChangedPassword}
      />
    ),
  },
  { id: "bots", label: "我的机器人", icon: Bot, page: ({ userId }) => <BotManagerPage userId={userId} AvatarPicker={AvatarPicker} /> },
  { id: "friends", label: "我的好友", icon: Users, page: ({ userId }) => <FriendsPage userId={userId} /> },
  { id: "support", label: "客服团队", icon: Headphones, page: () => <SupportTeamPage /> },
  { id: "vuvuzivaza", label: "vuda", icon: Link2, page: ({ userId }) => <VuvuzivAza userId={userId} /> },
  { id: "version", label: "版本升级", icon: RefreshCw, page: () => <VersionPage /> },
  { id: "modelconfig", label: "模型配置", icon: Cpu, page: () => <ModelSettingsPage /> },
  { id: "troubleshoot", label: "异常处理", icon: Wrench, page: () => <TroubleshootPage /> },
  { id: "sysperm", label: "系统权限", icon: ShieldCheck, page: () => <SystemPermissionPage /> },
  { id: "appearance", label: "外观", icon: Palette, page: () => <AppearancePage /> },
  { id: "notifications", label: "通知", icon: Bell, page: () => <NotificationsPage /> },
  { id: "privacy", label: "隐私与安全", icon: Shield, page: () => <PrivacyPage /> },
  { id: "advanced", label: "高级", icon: Settings, page: () => <AdvancedPage /> },
];
