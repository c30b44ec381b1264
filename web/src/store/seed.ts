// What the page shows before the service's lists arrive: one demo community and a short demo conversation.
import type { Community, ServerMessage } from "./types";

const DEMO_HUMAN = { id: "demo-1", name: "林晓" };
const DEMO_BOT = { id: "demo-bot", name: "小乌" };

/** The community shown until the service's list arrives. */
export function seedServers(): Community[] {
  return [
    {
      id: "server-1",
      name: "乌玛罗社区",
      channels: [
        { id: "cat-1", name: "项目开发", type: "category" },
        { id: "ch-1", name: "总览", type: "group", unreadCount: 3 },
        { id: "ch-2", name: "桌面端开发", type: "group" },
        { id: "ch-3", name: "后端开发", type: "group" },
        { id: "cat-2", name: "运营", type: "category" },
        { id: "ch-4", name: "日常聊天", type: "group" },
        { id: "dm-1", name: DEMO_HUMAN.name, type: "dm" },
        { id: "dm-2", name: "周明", type: "dm", unreadCount: 1 },
      ],
    },
  ];
}

/** A short demo conversation in "ch-2", shown until the service's messages arrive. */
export function seedMessages(now: number = Date.now()): Record<string, ServerMessage[]> {
  const demo = (id: string, ago: number, sender: { id: string; name: string }, bot: boolean, content: string): ServerMessage => ({
    id,
    senderId: sender.id,
    senderName: sender.name,
    senderType: bot ? "bot" : "user",
    isBot: bot,
    content,
    timestamp: now - ago,
    status: "confirmed",
    mentionedIds: [],
    mentions: [],
  });
  return {
    "ch-2": [
      demo("msg-1", 3_600_000, DEMO_HUMAN, false, "标题栏的拖动区域今天能调好吗？"),
      demo("msg-2", 3_500_000, DEMO_BOT, true, "可以，我先把按钮的位置对齐，再处理最大化。"),
      demo("msg-3", 3_400_000, DEMO_HUMAN, false, "好的，顺便看看深色主题下的颜色。"),
    ],
  };
}
