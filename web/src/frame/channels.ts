// Which channel the frame opens, and the header's title.
import { type ChannelNode, type Community, type Conversation, isCategory } from "../store";

/** The first channel of a community, taking a category's children in place of the category. */
export function firstChannelDeep(community: Community | undefined): ChannelNode | undefined {
  for (const node of community?.channels ?? []) {
    if (!isCategory(node)) return node;
    const child = (node.channels ?? []).find((c) => !isCategory(c));
    if (child) return child;
  }
  return undefined;
}

/** The first top-level channel that is not a category; channels inside categories do not count. */
export function firstTopLevelChannel(community: Community | undefined): ChannelNode | undefined {
  return (community?.channels ?? []).find((node) => !isCategory(node));
}

/** A channel at the top level or inside a category of any community. */
export function findChannel(servers: Community[], channelId: string): ChannelNode | undefined {
  for (const community of servers) {
    for (const node of community.channels ?? []) {
      if (node.id === channelId) return node;
      const child = (node.channels ?? []).find((c) => c.id === channelId);
      if (child) return child;
    }
  }
  return undefined;
}

export interface HeaderInput {
  dmMode: boolean;
  currentChannelId: string | null;
  servers: Community[];
  dmChannels: Conversation[];
  groupChannels: Conversation[];
}

/** The open channel's or conversation's own name; `channel` tells a community channel from a conversation. */
export function openName({ dmMode, currentChannelId, servers, dmChannels, groupChannels }: HeaderInput): {
  name: string;
  channel: boolean;
} | null {
  if (!currentChannelId) return null;
  if (dmMode) {
    const conversation = groupChannels.find((c) => c.id === currentChannelId) ?? dmChannels.find((c) => c.id === currentChannelId);
    if (conversation) return { name: conversation.friendName ?? "", channel: false };
  }
  const channel = findChannel(servers, currentChannelId);
  return channel ? { name: channel.name, channel: true } : null;
}

export function headerTitle(input: HeaderInput): string {
  const open = openName(input);
  if (!open) return "选择一个频道";
  return open.channel ? `# ${open.name}` : open.name;
}
