// The messages screens' calls and decisions. What a conversation's menu does: the confirmed steps
// (dissolve, leave, unfriend, block, clear, delete), renaming a group chat and resetting the agent sessions
// behind a direct message; the group chats' pictures; adding members and creating a group chat; exporting
// a transcript.
import { apiClient } from "../../api";
import { resetConversationSessions } from "../../bot_bridge";
import { showToast } from "../../kit";
import { commands, serviceBaseUrl } from "../../native";
import { errorText, errorTextOr } from "../../shared";
import { useAppStore } from "../../store";
import { type ConversationEntry, dropConversation, exportLineCount, groupChatName } from "./directMessageActions";
import type { DeviceCandidate, FriendCandidate } from "./memberCandidateActions";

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

// ---- the list's group pictures ----

/** The pictures of a group's first four members; none when they could not be read. */
export function groupAvatars(groupId: string): Promise<string[]> {
  return apiClient.getChannelMembers(groupId).then(
    (members) => members.slice(0, 4).map((m) => (typeof m.avatar === "string" ? m.avatar : "")),
    () => [] as string[],
  );
}

// ---- adding members, and a new group chat ----

/** Which of the friends and bots are in the channel already; null (logged) when the service cannot say. */
export async function membersAmong(
  channelId: string,
  friends: FriendCandidate[],
  devices: DeviceCandidate[],
): Promise<{ friends: Set<string>; bots: Set<string> } | null> {
  try {
    const answer = await apiClient.checkChannelMembers(channelId, {
      user_ids: friends.map((f) => f.userId),
      bot_ids: devices.flatMap((d) => d.bots.map((b) => b.bot_id)),
    });
    const checked = new Set(Array.isArray(answer?.checked) ? answer.checked.map(String) : []);
    return {
      friends: new Set(friends.map((f) => f.userId).filter((id) => checked.has(id))),
      bots: new Set(devices.flatMap((d) => d.bots.map((b) => b.bot_id)).filter((id) => checked.has(id))),
    };
  } catch (e) {
    console.error("Failed to check channel members:", e);
    return null;
  }
}

/** false (logged and toasted) when the service refused. */
export async function addMembers(channelId: string, friendIds: string[], botIds: string[]): Promise<boolean> {
  try {
    await apiClient.addChannelMembers(channelId, { user_ids: friendIds, bot_ids: botIds, role_ids: [] });
    return true;
  } catch (e) {
    console.error("Failed to add channel members:", e);
    showToast(`添加失败：${errorText(e) || "请重试"}`, "error");
    return false;
  }
}

/**
 * Creates the group chat, named as typed or after its members, then lists and opens it; throws when the
 * service refused or gave no id.
 */
export async function createGroupChat(
  userId: string,
  typed: string,
  chosen: { friends: FriendCandidate[]; devices: DeviceCandidate[]; selectedFriends: string[]; selectedBots: string[] },
): Promise<void> {
  const { friends, devices, selectedFriends, selectedBots } = chosen;
  const answer = (await apiClient.createGroup(userId, [...selectedFriends, ...selectedBots], typed || undefined)) as
    { id?: string; data?: { id?: string } } | undefined;
  const id = answer?.id ?? answer?.data?.id;
  if (!id) throw new Error("");
  const names = [
    ...friends.filter((f) => selectedFriends.includes(f.userId)).map((f) => f.username),
    ...devices
      .flatMap((d) => d.bots)
      .filter((b) => selectedBots.includes(b.bot_id))
      .map((b) => b.name),
  ];
  const s = useAppStore.getState();
  s.setGroupChannels([
    {
      id,
      friendId: id,
      friendName: groupChatName(typed, names),
      lastMessageAt: Date.now(),
      unreadCount: 0,
      member_count: selectedFriends.length + selectedBots.length + 1,
      creator_id: userId,
    },
    ...s.groupChannels.filter((c) => c.id !== id),
  ]);
  s.setCurrentChannel(id);
  s.setDmMode(true);
}

// ---- exporting a transcript ----

/**
 * The page's own fetch, not the REST client: a long transcript may take longer than its time limit, and a
 * refused export must not sign the user out. The token goes to the service's own address only.
 */
async function fetchTranscript(channelId: string, token: string | null): Promise<string> {
  const res = await fetch(`${serviceBaseUrl}/api/channels/${encodeURIComponent(channelId)}/export`, {
    headers: { Authorization: `Bearer ${token ?? ""}` },
  });
  if (!res.ok) {
    const body = await res.text().catch(() => "导出失败");
    throw new Error(body);
  }
  return res.text();
}

/** Download failures show as "Error: <body>", the native side's refusals as their own text. */
export function exportFailureText(e: unknown): string {
  return errorTextOr(e instanceof Error ? String(e) : e, "导出失败");
}

/** Fetches the transcript, then (after `saving`) has the native side write it; where it went and its lines. */
export async function exportTranscript(channelId: string, path: string, saving: () => void): Promise<{ path: string; lines: number }> {
  const content = await fetchTranscript(channelId, useAppStore.getState().serverToken);
  saving();
  const written = await commands.writeFile(path, content);
  return { path: typeof written === "string" && written ? written : path, lines: exportLineCount(content) };
}
