// How far a channel or conversation was read, told to the service when the user opens it.
import { apiClient } from "../api";
import { useAppStore } from "../store";

/**
 * Tells the service the newest message of a channel or conversation was read: the newest one held, else
 * the newest of its first page. A failure is only logged.
 */
export async function markLastRead(id: string, send: (id: string, lastId: string) => Promise<unknown>, failure: string): Promise<void> {
  try {
    const held = useAppStore.getState().serverMessages[id];
    if (held && held.length > 0) {
      await send(id, held[held.length - 1].id);
    } else {
      const page = await apiClient.syncMessages({ channel_id: id });
      const last = page.messages?.at(-1);
      if (last) await send(id, last.id);
    }
  } catch (e) {
    console.error(failure, e);
  }
}
