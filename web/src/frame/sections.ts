// The settings dialog's sections, in display order.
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

export interface SettingsSection {
  id: string;
  label: string;
  icon: LucideIcon;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: "profile", label: "个人资料", icon: User },
  { id: "account", label: "账号设备", icon: ShieldCheck },
  { id: "bots", label: "我的机器人", icon: Bot },
  { id: "friends", label: "我的好友", icon: Users },
  { id: "support", label: "客服团队", icon: Headphones },
  { id: "vuvuzivaza", label: "vuda", icon: Link2 },
  { id: "version", label: "版本升级", icon: RefreshCw },
  { id: "modelconfig", label: "模型配置", icon: Cpu },
  { id: "troubleshoot", label: "异常处理", icon: Wrench },
  { id: "sysperm", label: "系统权限", icon: ShieldCheck },
  { id: "appearance", label: "外观", icon: Palette },
  { id: "notifications", label: "通知", icon: Bell },
  { id: "privacy", label: "隐私与安全", icon: Shield },
  { id: "advanced", label: "高级", icon: Settings },
];
