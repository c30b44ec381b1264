// The one WebSocket between this page and the community service. It lives for the page: a close is
// followed by a new socket 3 s later, for ever, and only a newer socket replaces it. Messages sent while
// it is not open wait in a queue and go out right after the next "register".
import { getMachineHash, serviceBaseUrl } from "../native";
import { useAppStore } from "../store";
import type { OutgoingMessage } from "./frames";
import { handleIncoming } from "./incoming";
import { isDuplicateContent, markSent, startSentIdPruning } from "./registers";

export const PING_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 3_000;

export type ChannelState = "disconnected" | "connecting" | "connected";

let socket: WebSocket | null = null;
let connected = false;
let connecting = false;
/** Number of the newest socket; events of older ones are stale. */
let generation = 0;
let pingTimer: ReturnType<typeof setInterval> | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
const queue: OutgoingMessage[] = [];
/** Who the channel speaks for: the last user it was asked to connect. */
let identity = { userId: "", machineHash: "" };
/** The user the open socket registered, if any. */
let registeredAs: string | null = null;
let stateListener: ((open: boolean) => void) | null = null;

/** The service's address with "http" turned into "ws", plus "/ws". */
export function socketAddress(): string {
  return `${serviceBaseUrl.replace(/^http/, "ws")}/ws`;
}

/** The address for a log line: no user part, query or fragment. */
function addressForLog(url: string): string {
  try {
    const u = new URL(url);
    return `${u.protocol}//${u.host}${u.pathname}`;
  } catch {
    return "(invalid address)";
  }
}

function stateName(ws: WebSocket | null): string {
  return ws ? String(ws.readyState) : "none";
}

function isOpen(): boolean {
  return socket !== null && socket.readyState === WebSocket.OPEN;
}

function notify(open: boolean): void {
  stateListener?.(open);
}

/** The hook that shows the channel's state; only the most recently mounted one is told. */
export function setStateListener(listener: ((open: boolean) => void) | null): void {
  stateListener = listener;
}

export function getStateListener(): ((open: boolean) => void) | null {
  return stateListener;
}

export function channelState(): ChannelState {
  if (connected) return "connected";
  return connecting ? "connecting" : "disconnected";
}

export function isChannelOpen(): boolean {
  return connected;
}

/**
 * "register" binds the socket to the user at the service. The session token rides along so the service
 * can check that the user is who the page says; it goes nowhere else.
 */
function sendRegister(): void {
  const { userId, machineHash } = identity;
  if (!socket || !isOpen() || userId === "" || machineHash === "") return;
  const token = useAppStore.getState().serverToken;
  const frame: Record<string, string> = { type: "register", user_id: userId, machine_hash: machineHash };
  if (token) frame.token = token;
  socket.send(JSON.stringify(frame));
  registeredAs = userId;
  console.log("[ServerSync] Registered user:", userId);
}

/** Sends "register" for this user now, when the socket is open; it is also the user of later opens. */
export function registerAs(userId: string, machineHash: string): void {
  identity = { userId, machineHash };
  sendRegister();
}

function clearTimers(): void {
  if (pingTimer !== null) clearInterval(pingTimer);
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  pingTimer = null;
  reconnectTimer = null;
}

function scheduleReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    console.log("[ServerSync] Singleton Reconnecting...");
    connectServerSync(identity.userId, identity.machineHash);
  }, RECONNECT_DELAY_MS);
}

function flushQueue(): void {
  while (queue.length > 0 && socket && isOpen()) {
    const message = queue.shift()!;
    socket.send(JSON.stringify(message));
    console.log("[ServerSync] SENT (queued):", message.type, "message_id" in message ? message.message_id : "");
  }
}

function detach(ws: WebSocket): void {
  ws.onopen = null;
  ws.onclose = null;
  ws.onerror = null;
  ws.onmessage = null;
}

/**
 * Opens the channel for a user. While a socket is opening or open nothing new is made, but the newest user
 * is the one registered: a change of user on an open socket registers again at once, so the new user
 * never gets the previous one's traffic.
 */
export function connectServerSync(userId: string, machineHash: string): void {
  identity = { userId, machineHash };
  if (connecting) {
    console.log("[ServerSync] Singleton Already connecting, skip");
    return;
  }
  if (connected && isOpen()) {
    console.log("[ServerSync] Singleton Already connected");
    if (registeredAs !== userId) sendRegister();
    return;
  }

  connecting = true;
  if (socket) {
    detach(socket);
    try {
      socket.close();
    } catch {
      // already closing
    }
    socket = null;
  }
  connected = false;
  registeredAs = null;
  clearTimers();
  startSentIdPruning();
  const url = socketAddress();
  console.log("[ServerSync] Singleton Connecting to:", addressForLog(url));

  const n = ++generation;
  let ws: WebSocket;
  try {
    ws = new WebSocket(url);
  } catch (e) {
    // Without a retry the page would have no channel until it is reloaded.
    console.error("[ServerSync] Singleton Failed to create WebSocket:", e);
    connecting = false;
    scheduleReconnect();
    return;
  }
  socket = ws;
  const current = (event: string) => {
    if (n === generation) return true;
    console.log(`[ServerSync] Ignoring ${event} of stale socket #${n} (current #${generation})`);
    return false;
  };

  ws.onopen = () => {
    if (!current("open")) return;
    console.log("[ServerSync] Singleton Connected! readyState:", ws.readyState);
    connected = true;
    connecting = false;
    notify(true);
    sendRegister();
    flushQueue();
    pingTimer = setInterval(() => {
      if (isOpen()) socket!.send(JSON.stringify({ type: "ping" }));
    }, PING_INTERVAL_MS);
  };
  ws.onclose = (event) => {
    if (!current("close")) return;
    console.log("[ServerSync] Singleton Disconnected", event.code);
    connected = false;
    connecting = false;
    registeredAs = null;
    if (pingTimer !== null) clearInterval(pingTimer);
    pingTimer = null;
    notify(false);
    scheduleReconnect();
  };
  ws.onerror = () => {
    if (!current("error")) return;
    // The close that follows schedules the reconnect.
    console.error("[ServerSync] Singleton Error:", addressForLog(url));
    connecting = false;
  };
  ws.onmessage = (event: MessageEvent) => {
    if (!current("message")) return;
    handleIncoming(event.data);
  };
}

/** Sends one message, or queues it until the socket is open. A bot text repeated within 10 s is dropped. */
export function singletonSendWsMessage(message: OutgoingMessage): void {
  console.log("[ServerSync] singletonSendWsMessage, ws exists:", socket !== null, "state:", stateName(socket));
  const m = message as Record<string, unknown>;
  if (m.channel_id && m.sender_id && m.content) {
    const key = `${String(m.channel_id)}:${String(m.sender_id)}:${String(m.content)}`;
    if (isDuplicateContent(key)) {
      console.log("[ServerSync] Content duplicate, skipping sync:", key.slice(0, 60));
      return;
    }
  }
  if (typeof m.message_id === "string" && m.message_id !== "") {
    markSent(m.message_id);
    console.log("[ServerSync] Marked message_id as sent:", m.message_id);
  }
  if (socket && isOpen()) {
    socket.send(JSON.stringify(message));
    console.log("[ServerSync] SENT:", message.type ?? "chat", m.message_id ?? m.channel_id);
    return;
  }
  console.warn(`[ServerSync] Singleton WebSocket not OPEN (state=${stateName(socket)}), queued`);
  queue.push(message);
}

/** Connects for the signed-in user, once the machine hash is known; nothing when nobody is signed in. */
export async function connectSignedInUser(): Promise<void> {
  const user = useAppStore.getState().serverUser;
  if (!user) return;
  const machineHash = await getMachineHash();
  // The user may have changed while the hash was computed.
  if (useAppStore.getState().serverUser?.id !== user.id) return;
  connectServerSync(user.id, machineHash);
}

/** The page's one real-time channel, as the frame sees it. */
export const ServerSync = {
  connect(): void {
    void connectSignedInUser();
  },
  getState(): ChannelState {
    return channelState();
  },
  isConnected(): boolean {
    return connected;
  },
};
