// The community tree as the pages keep it, from the service's records.
import type { ChannelNode, Community, CommunityWithRole, WireChannel } from "./wire";

/** A node as the service sent it, with its type settled: a node listing channels is a category, else a channel. */
export function settleChannel(node: WireChannel): ChannelNode {
  const type = node.type || node.channel_type || (Array.isArray(node.channels) ? "category" : "group");
  return { ...node, type };
}

/** A community of the service's list with its channel tree, as the side column draws it. */
export function communityOf(c: CommunityWithRole, channels: ChannelNode[]): Community {
  return {
    id: c.id,
    name: c.name,
    icon: c.avatar,
    owner_id: c.owner_id,
    role: c.role,
    permission_level: c.permission_level,
    channels,
  };
}
