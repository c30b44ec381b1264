// What a conversation's menu does: the confirmed steps (dissolve, leave, unfriend, block, clear, delete),
// renaming a group chat and resetting the agent sessions behind a direct message.
import { apiClient } from "../../api";
import { resetConversationSessions } from "../../bot_bridge";
import { showToast } from "../../kit";
import { useAppStore } from "../../store";
import { type ConversationEntry, dropConversation } from "./directMessages";

export interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  /** The log line of a failure. */
  failure: string;
  run: () => Promise<void>;
}

function leaveGroupList(id: string): void {
  const s = useAppStore.getState();
  s.setGroupChannels(s.groupChannels.filter((c) => c.id !== id));
  if (useAppStore.getState().currentChannelId === id) s.setCurrentChannel("");
}

/** Every confirmed step a conversation's menu offers, with its texts. */
export function conversationConfirmations(entry: ConversationEntry, ownId: string | undefined) {
  const name = entry.friendName ?? "";
  const group = entry.kind === "group";
  const whom = group ? "该群聊" : `与 ${name}`;
  return {
    dissolve: {
      title: "确认解散群聊",
      message: `确定要解散「${name}」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。`,
      confirmText: "解散",
      failure: "Failed to dissolve group:",
      run: async () => {
        await apiClient.dissolveGroup(entry.id);
        leaveGroupList(entry.id);
      },
    },
    leave: {
      title: "确认退出群聊",
      message: `确定要退出「${name}」吗？退出后你将不再接收该群聊的消息。`,
      confirmText: "退出",
      failure: "Failed to leave group:",
      run: async () => {
        await apiClient.leaveGroup(entry.id);
        leaveGroupList(entry.id);
      },
    },
    unfriend: {
      title: "确认解除好友",
      message: `确定要解除与 ${name} 的好友关系吗？`,
      confirmText: "解除",
      failure: "Failed to unfriend:",
      run: async () => {
        await apiClient.deleteFriend(entry.friendId ?? "");
        dropConversation(entry.id, false);
      },
    },
    block: {
      title: "确认拉入黑名单",
      message: `确定要将 ${name} 拉入黑名单吗？\n拉入后：\n• 对方无法给你发送消息\n• 对方无法给你发送好友请求\n• 你不会收到对方的任何消息`,
      confirmText: "拉入黑名单",
      failure: "Failed to block user:",
      run: async () => {
        await apiClient.blockUser(ownId ?? "", entry.friendId ?? "");
        dropConversation(entry.id, false);
      },
    },
    clear: {
      title: "确认清空聊天内容",
      message: `确定要清空${whom} 的所有聊天记录吗？此操作不可逆。`,
      confirmText: "清空",
      failure: "Failed to clear messages:",
      run: async () => {
        await apiClient.clearChannelMessages(entry.id);
      },
    },
    remove: {
      title: "确认删除会话",
      message: `确定要删除${whom} 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除`,
      confirmText: "删除",
      failure: "Failed to delete conversation:",
      run: async () => {
        await apiClient.deleteChannel(entry.id);
        dropConversation(entry.id, true);
      },
    },
  } satisfies Record<string, Confirmation>;
}

/** "卡死重置": drops the agent sessions of a direct message and says whether there were any. */
export async function resetSessions(id: string): Promise<void> {
  try {
    if (await resetConversationSessions(id)) showToast("重置已完成，请重新发消息", "success");
    else showToast("当前无活跃会话，请直接重新发消息", "info");
  } catch (e) {
    console.error("[DMChannelList] Failed to reset sessions:", e);
  }
}

/** Renames a group chat the user owns; a failure is only logged. */
export async function renameGroup(id: string, name: string): Promise<void> {
  try {
    await apiClient.renameGroup(id, name);
    const s = useAppStore.getState();
    s.setGroupChannels(s.groupChannels.map((c) => (c.id === id ? { ...c, friendName: name } : c)));
  } catch (e) {
    console.error("Failed to rename:", e);
  }
}
