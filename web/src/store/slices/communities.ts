import type { ChannelBotRule, ChannelNode, Community } from "../types";
import { seedServers } from "../seed";
import type { Slice } from "./slice";

export interface CommunitySlice {
  servers: Community[];
  currentServerId: string | null;

  setCurrentServer(id: string | null): void;
  setServers(list: Community[]): void;
  /** Replaces the list but keeps the open community and channel while they are still in it. */
  replaceServers(list: Community[]): void;
  setServerName(id: string, name: string): void;
  setServerIcon(id: string, icon: string): void;
  setServerDescription(id: string, text: string): void;
  addChannel(serverId: string, channel: ChannelNode): void;
  deleteChannel(serverId: string, channelId: string): void;
  renameChannel(serverId: string, channelId: string, name: string): void;
  setChannelDescription(serverId: string, channelId: string, text: string): void;
  addCategory(serverId: string, category: ChannelNode): void;
  deleteCategory(serverId: string, categoryId: string): void;
  renameCategory(serverId: string, categoryId: string, name: string): void;
}

/** The service may send `channel_type` instead of `type`; a node with children is a category too. */
export function isCategory(node: ChannelNode): boolean {
  return node.type === "category" || node.channel_type === "category" || Array.isArray(node.channels);
}

/**
 * Whether a bot's reply in the channel may hand work on to the bots it mentions: the choice made on this
 * machine, else the service's value where the community tree carries it, else yes.
 */
export function allowsBotAtMembers(s: { channelBotRules: Record<string, ChannelBotRule>; servers: Community[] }, channelId: string): boolean {
  const chosen = s.channelBotRules[channelId]?.allowBotAtMembers;
  if (typeof chosen === "boolean") return chosen;
  for (const community of s.servers) {
    for (const node of community.channels ?? []) {
      const found = node.id === channelId ? node : node.channels?.find((c) => c.id === channelId);
      if (found) return found.allow_bot_at_members ?? true;
    }
  }
  return true;
}

/** Changes the node with that id at the top level or one level down. */
function patchNode(nodes: ChannelNode[], id: string, fields: Partial<ChannelNode>): ChannelNode[] {
  return nodes.map((node) => {
    if (node.id === id) return { ...node, ...fields };
    if (node.channels?.some((child) => child.id === id)) {
      return { ...node, channels: node.channels.map((c) => (c.id === id ? { ...c, ...fields } : c)) };
    }
    return node;
  });
}

export const createCommunitySlice: Slice<CommunitySlice> = (set) => {
  const patchServer = (id: string, fields: Partial<Community>) =>
    set((s) => ({ servers: s.servers.map((c) => (c.id === id ? { ...c, ...fields } : c)) }));
  const patchTree = (serverId: string, change: (nodes: ChannelNode[]) => ChannelNode[]) =>
    set((s) => ({
      servers: s.servers.map((c) => (c.id === serverId ? { ...c, channels: change(c.channels ?? []) } : c)),
    }));

  return {
    servers: seedServers(),
    currentServerId: "server-1",

    setCurrentServer: (id) => set({ currentServerId: id }),
    // The messages view keeps its open conversation, which no community list holds.
    setServers: (list) =>
      set((s) => ({ servers: list, currentServerId: list[0]?.id ?? null, currentChannelId: s.dmMode ? s.currentChannelId : null })),
    replaceServers: (list) =>
      set((s) => {
        const currentServerId = list.some((c) => c.id === s.currentServerId) ? s.currentServerId : (list[0]?.id ?? null);
        const id = s.currentChannelId;
        const channelLeft =
          id !== null && list.some((c) => (c.channels ?? []).some((n) => n.id === id || (n.channels ?? []).some((k) => k.id === id)));
        // A direct message or group chat is not in the community tree; it stays open in the messages view.
        const keepChannel = channelLeft || s.dmMode;
        return { servers: list, currentServerId, currentChannelId: keepChannel ? s.currentChannelId : null };
      }),
    setServerName: (id, name) => patchServer(id, { name }),
    setServerIcon: (id, icon) => patchServer(id, { icon }),
    setServerDescription: (id, text) => patchServer(id, { description: text }),

    addChannel: (serverId, channel) =>
      patchTree(serverId, (nodes) => {
        if (!channel.category_id) return [...nodes, channel];
        // A channel whose category is not here is dropped rather than shown at the wrong level.
        return nodes.map((node) =>
          node.id === channel.category_id && isCategory(node) ? { ...node, channels: [...(node.channels ?? []), channel] } : node,
        );
      }),
    deleteChannel: (serverId, channelId) =>
      patchTree(serverId, (nodes) =>
        nodes
          .filter((node) => node.id !== channelId)
          .map((node) => (node.channels ? { ...node, channels: node.channels.filter((c) => c.id !== channelId) } : node)),
      ),
    renameChannel: (serverId, channelId, name) => patchTree(serverId, (nodes) => patchNode(nodes, channelId, { name })),
    setChannelDescription: (serverId, channelId, text) => patchTree(serverId, (nodes) => patchNode(nodes, channelId, { description: text })),
    addCategory: (serverId, category) => patchTree(serverId, (nodes) => [...nodes, category]),
    deleteCategory: (serverId, categoryId) => patchTree(serverId, (nodes) => nodes.filter((n) => n.id !== categoryId)),
    renameCategory: (serverId, categoryId, name) => patchTree(serverId, (nodes) => patchNode(nodes, categoryId, { name })),
  };
};
