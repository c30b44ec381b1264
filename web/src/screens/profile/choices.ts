// The fixed choices of the profile and appearance pages.
import { statusColour, statusLabel } from "../../shared";
import type { TitleBarColor, UserStatus } from "../../store";

export interface StatusChoice {
  id: UserStatus;
  label: string;
  /** Dot and mark colour. */
  colour: string;
}

export const STATUS_CHOICES: readonly StatusChoice[] = (["online", "busy", "idle", "invisible"] as const).map((id) => ({
  id,
  label: statusLabel(id),
  colour: statusColour(id),
}));

export function isUserStatus(value: unknown): value is UserStatus {
  return STATUS_CHOICES.some((c) => c.id === value);
}

export interface TitleBarPreset extends TitleBarColor {
  label: string;
}

const preset = (label: string, start: string, end: string): TitleBarPreset => ({ label, start, end });

/** The title-bar gradients; the first is the bar's own red, used while nothing is stored. */
export const TITLE_BAR_PRESETS: readonly TitleBarPreset[] = [
  preset("默认红", "hsl(0, 80%, 60%)", "hsl(0, 80%, 45%)"),
  preset("金", "hsl(45, 90%, 55%)", "hsl(45, 90%, 45%)"),
  preset("紫", "hsl(270, 70%, 60%)", "hsl(270, 70%, 45%)"),
  preset("蓝", "hsl(217, 91%, 60%)", "hsl(217, 91%, 45%)"),
  preset("绿", "hsl(142, 70%, 45%)", "hsl(142, 70%, 35%)"),
  preset("粉", "hsl(340, 75%, 60%)", "hsl(340, 75%, 50%)"),
  preset("橙", "hsl(25, 90%, 55%)", "hsl(25, 90%, 45%)"),
  preset("青", "hsl(171, 70%, 45%)", "hsl(171, 70%, 35%)"),
  preset("靛", "hsl(242, 60%, 60%)", "hsl(242, 60%, 45%)"),
  preset("品红", "hsl(300, 60%, 55%)", "hsl(300, 60%, 40%)"),
  preset("黄", "hsl(55, 90%, 55%)", "hsl(55, 90%, 45%)"),
  preset("天蓝", "hsl(195, 70%, 55%)", "hsl(195, 70%, 45%)"),
  preset("玫红", "hsl(330, 80%, 55%)", "hsl(330, 80%, 45%)"),
  preset("草绿", "hsl(80, 60%, 45%)", "hsl(80, 60%, 35%)"),
  preset("深蓝", "hsl(230, 70%, 50%)", "hsl(230, 70%, 40%)"),
  preset("灰蓝", "hsl(210, 30%, 50%)", "hsl(210, 30%, 40%)"),
  preset("玫瑰", "hsl(350, 70%, 60%)", "hsl(350, 70%, 50%)"),
  preset("薄荷", "hsl(160, 60%, 50%)", "hsl(160, 60%, 40%)"),
  preset("桃红", "hsl(15, 80%, 60%)", "hsl(15, 80%, 50%)"),
  preset("淡紫", "hsl(260, 50%, 60%)", "hsl(260, 50%, 50%)"),
];
