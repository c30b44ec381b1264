// A person's presence: the dot's colour, the word for it and the order of lists sorted by it.

const DOT: Record<string, string> = { online: "bg-green-500", busy: "bg-red-500", idle: "bg-yellow-400" };

/** The status dot: green online, red busy, yellow idle, grey for anything else. */
export function statusColour(status: string | null | undefined): string {
  return DOT[status ?? ""] ?? "bg-gray-500";
}

const LABEL: Record<string, string> = { online: "在线", busy: "忙碌", idle: "离开", invisible: "隐身", offline: "离线" };

/** The word shown beside a dot; anything unknown reads "离线". */
export function statusLabel(status: string | null | undefined): string {
  return LABEL[status ?? ""] ?? "离线";
}
