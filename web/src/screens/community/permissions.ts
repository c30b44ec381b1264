// The five permission levels of a community member, the tests the community screens use to hide or
// disable what a level may not do, and the identity-group colours. The service enforces the rules; these
// only keep the screens from offering what it would refuse.

export const PermissionLevel = {
  Owner: 5,
  GuildAdmin: 4,
  ChannelAdmin: 3,
  Member: 2,
  Observer: 1,
} as const;
export type PermissionLevel = (typeof PermissionLevel)[keyof typeof PermissionLevel];

export const permissionLevelLabels: Record<number, string> = {
  5: "团主",
  4: "社团管理员",
  3: "频道管理员",
  2: "普通成员",
  1: "观察员",
};

export const PERMISSION_LEVEL_MARKS: Record<number, string> = {
  5: "👑",
  4: "🎖️",
  3: "🛡️",
  2: "👤",
  1: "👁️",
};

/** Highest first. */
export const PERMISSION_LEVEL_INFO: { level: number; description: string }[] = [
  { level: 5, description: "全部权限，包括解散社团、转让社团" },
  { level: 4, description: "除解散、转让社团外的其他全部权限" },
  { level: 3, description: "不能添加和删除频道及分类，但可以管理自己所在频道的成员及信息" },
  { level: 2, description: "没有管理权限，但能收发信息" },
  { level: 1, description: "只能看，不能发消息" },
];

export const PERMISSION_LEVEL_RIGHTS: Record<number, string[]> = {
  5: [
    "社团唯一最高权限者，必须是用户账户",
    "可解散社团（不可逆，所有数据永久删除）",
    "可转让社团给其他成员（转让后降为社团管理员）",
    "默认加入所有频道，不可退出任何频道",
    "可管理所有成员，包括其他社团管理员",
    "可增删分类和频道",
  ],
  4: [
    "除解散和转让外，拥有全部管理权限",
    "默认加入所有频道，但可退出",
    "可管理权限低于自己的成员",
    "可增删分类和频道",
    "可删除任何人的消息",
    "可将成员权限设置为低于自己的级别",
  ],
  3: [
    "可管理自己所在频道的成员",
    "不可增删频道及分类",
    "可删除权限低于自己的成员的消息",
    "可将成员权限设置为低于自己的级别（仅限 2、1）",
    "无法管理社团管理员和团主",
  ],
  2: ["可在有权限的频道收发消息", "无任何管理权限", "添加好友和机器人进社团需经管理员同意", "机器人权限固定为此级别，不可更改"],
  1: ["仅可查看频道消息，不可发送", "无任何管理权限", "（占位功能，暂不限制发送）"],
};

export function levelFromRole(role: string | null | undefined): number {
  if (role === "owner") return PermissionLevel.Owner;
  if (role === "admin") return PermissionLevel.GuildAdmin;
  return PermissionLevel.Member;
}

/** The signed-in user's level in a community: its stated level, else the owner's or a member's. */
export function ownLevel(community: { role?: string; permission_level?: number } | undefined): number {
  if (!community) return PermissionLevel.Member;
  if (typeof community.permission_level === "number") return community.permission_level;
  return community.role === "owner" ? PermissionLevel.Owner : PermissionLevel.Member;
}

export const isOwner = (level: number) => level === 5;
/** Add, rename, move and delete channels and categories. */
export const canManageStructure = (level: number) => level > 3;
/** Channel settings, channel members, export. */
export const canManageChannel = (level: number) => level > 2;
export const atLeastMember = (level: number) => level >= 2;
export const canManageMember = (operator: number, target: number, isSelf: boolean) => isSelf || operator > target;
const overAndAboveMember = (operator: number, target: number) => operator > 2 && operator > target;
export const canRemoveFromChannel = overAndAboveMember;
export const canRemoveFromCommunity = overAndAboveMember;
export const canMute = overAndAboveMember;

/** The levels below the operator's, ascending. */
export function assignableLevels(operator: number): number[] {
  return [1, 2, 3, 4, 5].filter((l) => l < operator);
}

export const IDENTITY_GROUP_COLORS: { name: string; value: string }[] = [
  { name: "红色", value: "#EF4444" },
  { name: "橙色", value: "#F97316" },
  { name: "黄色", value: "#EAB308" },
  { name: "绿色", value: "#22C55E" },
  { name: "蓝色", value: "#3B82F6" },
  { name: "紫色", value: "#A855F7" },
  { name: "黑色", value: "#9CA3AF" },
  { name: "褐色", value: "#92400E" },
  { name: "白色", value: "#F2F3F5" },
];

export const RESERVED_GROUP_NAMES = ["机器人", "未分组"];

/** An offline member is grey whatever the group; an active one wears its group's colour. */
export function memberNameColor(groupColor: string | null | undefined, active: boolean): string {
  if (!active) return "#6B7280";
  return groupColor || "#808080";
}

/** Only "#" and six hexadecimal digits reach a style; anything else the service sends falls back. */
export function safeColor(value: unknown, fallback: string): string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value : fallback;
}

/** The member menus' notices to their host. */
export type MemberFeedback =
  | { type: "profile"; memberId: string }
  | { type: "copied" }
  | { type: "copyFailed" }
  | { type: "removedChannel"; memberId: string }
  | { type: "removedCommunity"; memberId: string }
  | { type: "permissionChanged"; memberId: string }
  | {
      type: "identityGroupChanged";
      memberId: string;
      identityGroupId: string;
      identityGroupName: string;
      identityGroupColor: string;
    }
  | { type: "noPermission" }
  | { type: "info"; message: string }
  | { type: "error"; message: string };
