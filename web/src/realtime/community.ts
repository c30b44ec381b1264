// The community tree after a structural change pushed by the service.
import { apiClient, type WireChannel } from "../api";
import { type ChannelNode, type Community, useAppStore } from "../store";

function channelNode(c: WireChannel): ChannelNode {
  const type = c.type ?? c.channel_type ?? (Array.isArray(c.channels) ? "category" : "group");
  return { ...c, type };
}

/** Reloads `servers`; the open community and channel stay as they are. */
export async function refreshCommunityStructure(): Promise<void> {
  const user = useAppStore.getState().serverUser;
  if (!user) return;
  try {
    const communities = await apiClient.getCommunitiesWithPermission(user.id);
    const servers = await Promise.all(
      communities.map(
        async (c): Promise<Community> => ({
          id: c.id,
          name: c.name,
          icon: c.avatar,
          owner_id: c.owner_id,
          role: c.role,
          permission_level: c.permission_level,
          channels: (await apiClient.getChannels(c.id)).map(channelNode),
        }),
      ),
    );
    // Not setServers: that would also reset the selection.
    useAppStore.setState({ servers });
    console.log("[ServerSync] Community structure refreshed, count:", servers.length);
  } catch (e) {
    console.error("[ServerSync] Failed to refresh community structure:", e);
  }
}
