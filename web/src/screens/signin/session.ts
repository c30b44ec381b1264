// What follows a successful sign-in or registration: the session, the experience total and the lists.
import { apiClient } from "../../api";
import { communityOf } from "../../shared";
import { type Community, type ServerUser, useAppStore } from "../../store";

/** Communities with their channels, all fetched at once. */
async function loadCommunities(userId: string): Promise<Community[]> {
  const s = useAppStore.getState();
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  s.setServerCommunities(communities);
  return Promise.all(
    communities.map(async (c): Promise<Community> => {
      const channels = await apiClient.getChannels(c.id);
      useAppStore.getState().setServerChannels(c.id, channels);
      return communityOf(c, channels);
    }),
  );
}

/**
 * Loads the signed-in user's experience, communities and conversations. `logFailures` is off for a
 * fresh registration, where empty lists are expected.
 */
export async function loadUserData(user: ServerUser, logFailures: boolean): Promise<void> {
  const s = useAppStore.getState();
  try {
    const xp = await apiClient.getUserXP(user.id);
    useAppStore.getState().setTotalExp(Number(xp?.exp ?? 0));
  } catch {
    if (logFailures) console.log("Failed to fetch XP, using default");
  }
  s.setServers([]);
  s.setServerCommunities([]);
  s.setDMChannels([]);
  try {
    useAppStore.getState().setServers(await loadCommunities(user.id));
  } catch (e) {
    if (logFailures) console.error("Failed to fetch communities:", e);
    useAppStore.getState().setServers([]);
  }
  try {
    useAppStore.getState().setDMChannels(await apiClient.getDMs(user.id));
  } catch (e) {
    if (logFailures) console.error("Failed to fetch DMs:", e);
  }
}

/**
 * Completes a sign-in: the token first, then the remembered login (not awaited), then the session,
 * after which the form is gone, then the lists.
 */
export async function completeSignIn(
  token: string,
  user: ServerUser,
  remembered: { username: string; password: string } | null,
  saveRemembered: (login: { username: string; password: string } | null) => Promise<void>,
): Promise<void> {
  apiClient.setToken(token);
  saveRemembered(remembered).catch(() => undefined);
  useAppStore.getState().setServerAuth(token, user);
  await loadUserData(user, true);
}
