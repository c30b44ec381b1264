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
import { createElement, type ReactNode } from "react";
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

/** "账号设备": the account page, with the sign-in screens' password rule and keyring update. */
function accountPage({ userId, onClose }: PageContext): ReactNode {
  return createElement(AccountSection, {
    userId,
    onClose,
    AvatarPicker,
    passwordRule: validatePassword,
    rememberPassword: rememberChangedPassword,
  });
}

const withUser =
  <P extends { userId?: string }>(Page: (props: P) => ReactNode, more: Omit<P, "userId">) =>
  ({ userId }: PageContext): ReactNode =>
    createElement(Page, { ...more, userId } as P);

const alone = (Page: () => ReactNode) => (): ReactNode => createElement(Page);

// One row a line: the page tests read the section ids from this file's text.
export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "profile", label: "个人资料", icon: User, page: withUser(ProfilePage, { AvatarPicker }) },
  { id: "account", label: "账号设备", icon: ShieldCheck, page: accountPage },
  { id: "bots", label: "我的机器人", icon: Bot, page: withUser(BotManagerPage, { AvatarPicker }) },
  { id: "friends", label: "我的好友", icon: Users, page: withUser(FriendsPage, {}) },
  { id: "support", label: "客服团队", icon: Headphones, page: alone(SupportTeamPage) },
  { id: "vuvuzivaza", label: "vuda", icon: Link2, page: withUser(VuvuzivAza, {}) },
  { id: "version", label: "版本升级", icon: RefreshCw, page: alone(VersionPage) },
  { id: "modelconfig", label: "模型配置", icon: Cpu, page: alone(ModelSettingsPage) },
  { id: "troubleshoot", label: "异常处理", icon: Wrench, page: alone(TroubleshootPage) },
  { id: "sysperm", label: "系统权限", icon: ShieldCheck, page: alone(SystemPermissionPage) },
  { id: "appearance", label: "外观", icon: Palette, page: alone(AppearancePage) },
  { id: "notifications", label: "通知", icon: Bell, page: alone(NotificationsPage) },
  { id: "privacy", label: "隐私与安全", icon: Shield, page: alone(PrivacyPage) },
  { id: "advanced", label: "高级", icon: Settings, page: alone(AdvancedPage) },
];
