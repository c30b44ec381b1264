// The community tree after a structural change pushed by the service.
import { apiClient } from "../api";
import { communityOf, settleChannel } from "../shared";
import { useAppStore } from "../store";

/** Reloads `servers`; the open community and channel stay as they are. */
export async function refreshCommunityStructure(): Promise<void> {
  const user = useAppStore.getState().serverUser;
  if (!user) return;
  try {
    const communities = await apiClient.getCommunitiesWithPermission(user.id);
    const servers = await Promise.all(communities.map(async (c) => communityOf(c, (await apiClient.getChannels(c.id)).map(settleChannel))));
    // Not setServers: that would also reset the selection.
    useAppStore.setState({ servers });
    console.log("[ServerSync] Community structure refreshed, count:", servers.length);
  } catch (e) {
    console.error("[ServerSync] Failed to refresh community structure:", e);
  }
}
