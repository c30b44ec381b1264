// The page's client of the local agent gateway. The native side holds the gateway's socket; the page
// reaches it through `connect_gateway`, `gateway_rpc` and `disconnect_gateway` and hears back through four
// events. This module turns those into a connection state with reconnects, requests, chats bound to
// channels, and a dispatcher that hands what the agents do (read once, as records) to the bridges.
import { GATEWAY_WS_URL, gatewayCommands, listen, readGatewayToken } from "../native";
import { type AgentRecord, readAgentEvent } from "./agentRecord";
import { extractContent } from "./extractContent";
import { errorText, isRecord } from "../shared";

export type LinkState = "disconnected" | "connecting" | "authenticated" | "error";

export interface GatewayConfig {
  url: string;
  token: string;
}

export interface ChatArgs {
  agentId: string;
  message: string;
  /** The peer part of the session key, e.g. "channel-<id>" or "dm-<id>". */
  user: string;
  channelId: string;
}

export type FrameHandler = (payload: unknown) => void;
export type RecordHandler = (record: AgentRecord) => void;
type StateCallback = (state: LinkState) => void;

/** The fixed delay before a reconnect (ms). */
export const MAX_RECONNECT_DELAY = 10_000;
export const MAX_RECONNECT_ATTEMPTS = 7;
export const STARTUP_WAIT_BASE_SECS = 120;
export const STARTUP_WAIT_STEP_SECS = 60;
/** The native connect makes a start the gateway refused for now once more, this long after the refusal (ms). */
const NATIVE_SECOND_START_PAUSE_MS = 60_000;
/** Beyond its waits for the gateway's port, the native connect's starts and handshake get this long (ms). */
const CONNECT_GRACE_MS = 30_000;

/** How long the page gives one native connect (ms): as long as the native side may take, up to two starts a pause
 * apart, each with the given wait for the port, so that the page does not give up on a connect still being made. */
function connectTimeLimitMs(waitSecs: number): number {
  return 2 * waitSecs * 1000 + NATIVE_SECOND_START_PAUSE_MS + CONNECT_GRACE_MS;
}

/** The scopes the native side asks for in every handshake. */
export const REQUESTED_SCOPES = ["operator.read", "operator.write", "operator.admin"] as const;

const AGENT_PREFIXES = ["openclaw/", "openclaw-"];
const AGENT_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;

/** A failure the native side answers for a start the gateway refused: it watches that start and brings the
 * link back itself (announced as "gateway:connected"), at a pace of its own. */
const START_REFUSED = "Gateway 未能启动：";
/** What a connect answers when a disconnect came before its link. */
const CONNECT_CANCELLED = "连接已取消：Gateway 已断开";

/** "agent:<id>:<peer>" for an agent id as the service names it; null when the id breaks the agent-id rule. */
export function sessionKeyFor(agentId: string, peer: string): string | null {
  let id = agentId;
  if (AGENT_PREFIXES.some((p) => id.startsWith(p))) id = id.slice(AGENT_PREFIXES[0].length);
  return AGENT_ID.test(id) ? `agent:${id}:${peer}` : null;
}

function addTo<K, H>(map: Map<K, Set<H>>, key: K, handler: H): () => void {
  const set = map.get(key) ?? new Set<H>();
  map.set(key, set);
  set.add(handler);
  return () => {
    set.delete(handler);
    if (set.size === 0 && map.get(key) === set) map.delete(key);
  };
}

function callEach<T>(handlers: Set<(value: T) => void> | undefined, value: T, what: string): void {
  for (const handler of [...(handlers ?? [])]) {
    try {
      handler(value);
    } catch (e) {
      console.error(`[Gateway] Handler for ${what} failed:`, e);
    }
  }
}

export class GatewayLinkClient {
  static extractContent = extractContent;

  config: GatewayConfig;
  private state: LinkState = "disconnected";
  private readonly eventHandlers = new Map<string, Set<FrameHandler>>();
  private readonly messageHandlers = new Map<string, Set<RecordHandler>>();
  private readonly sessionEndedHandlers = new Map<string, Set<FrameHandler>>();
  private readonly sessionToChannel = new Map<string, string>();
  private readonly subscribedSessions = new Set<string>();
  private readonly stateCallbacks = new Set<StateCallback>();
  private unlisteners: (() => void)[] = [];
  private listening: Promise<void> | null = null;
  private grantedScopes: string[] = [];
  private reconnectAttempt = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  /** Settles (never rejects) with the failure of the native connect call in flight once it has answered (null
   * for a success); null when none is in flight. */
  private nativeConnect: Promise<unknown> | null = null;
  private waitingForNativeConnect = false;
  /** Counts session resets, so a subscribe answered after a reset does not mark the new connection. */
  private sessionEpoch = 0;

  constructor(token = "") {
    this.config = { url: GATEWAY_WS_URL, token };
  }

  get token(): string {
    return this.config.token;
  }

  getState(): LinkState {
    return this.state;
  }

  getScopes(): string[] {
    return [...this.grantedScopes];
  }

  isReady(): boolean {
    return this.state === "authenticated";
  }

  onStateChange(callback: StateCallback): () => void {
    this.stateCallbacks.add(callback);
    return () => {
      this.stateCallbacks.delete(callback);
    };
  }

  async connect(config: Partial<GatewayConfig> = {}): Promise<void> {
    if (this.state === "authenticated") {
      console.log("[Gateway] Already connected");
      return;
    }
    if (this.state === "connecting") {
      console.log("[Gateway] Already connecting, skip");
      return;
    }
    // A native attempt that outlived the page's time-out is still running: a second one would open a
    // second connection task and every frame would arrive twice. Its outcome decides what comes next.
    if (this.nativeConnect) {
      if (this.waitingForNativeConnect) {
        console.log("[Gateway] Already waiting for the running connect, skip");
        return;
      }
      console.log("[Gateway] Previous connect still running natively, waiting for it");
      this.waitingForNativeConnect = true;
      let failure: unknown;
      try {
        failure = await this.nativeConnect;
      } finally {
        this.waitingForNativeConnect = false;
      }
      if (errorText(failure).startsWith(START_REFUSED)) {
        console.log("[Gateway] The running connect's start was refused; the native side brings the link back");
        return;
      }
      return this.connect(config);
    }

    this.config = { ...this.config, ...config };
    this.setState("connecting");
    await this.startListening();
    console.log("[Gateway] Connecting through the native side:", this.config.url);

    const wait = STARTUP_WAIT_BASE_SECS + this.reconnectAttempt * STARTUP_WAIT_STEP_SECS;
    let token: string | undefined;
    const stored = readGatewayToken();
    if (stored !== "") {
      this.config.token = stored;
      token = stored;
    } else if (this.config.token.trim() !== "") {
      token = this.config.token;
    }

    const native = gatewayCommands.connect(this.config.url, wait, token);
    const pending = native.then(
      () => null,
      (e: unknown) => e,
    );
    this.nativeConnect = pending;
    void pending.then(() => {
      if (this.nativeConnect === pending) this.nativeConnect = null;
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    let timedOut = false;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        reject(new Error("connect_gateway timeout"));
      }, connectTimeLimitMs(wait));
    });
    let answer: string;
    try {
      answer = await Promise.race([native, timeout]);
    } catch (e) {
      clearTimeout(timer);
      if (errorText(e) === CONNECT_CANCELLED) {
        console.log("[Gateway] Connect ended by a disconnect");
        throw e;
      }
      console.error("[Gateway] Connect failed:", e);
      this.setState("error");
      this.scheduleReconnect(e);
      // The native attempt goes on; a success still counts, its failure was already reported by its event.
      if (timedOut) {
        native.then(
          (late) => this.onConnectAnswer(late),
          (late) => {
            console.warn("[Gateway] Connect finished late with an error:", late);
            // A refused start is the native side's watch's to bring back, as when answered in time.
            if (errorText(late).startsWith(START_REFUSED)) this.scheduleReconnect(late);
          },
        );
      }
      throw e;
    }
    clearTimeout(timer);
    await this.onConnectAnswer(answer);
  }

  private async onConnectAnswer(answer: string): Promise<void> {
    console.log("[Gateway] Connect result:", answer);
    this.reconnectAttempt = 0;
    // After a page reload the native link is still up and announces nothing new: ask it.
    if (answer === "already connected" && (this.state === "connecting" || this.state === "error")) {
      try {
        const native = await gatewayCommands.connectionState();
        if (native === "Authenticated" && this.getState() !== "authenticated") {
          console.log("[Gateway] Native link already authenticated, taking it over");
          this.grantedScopes = [...REQUESTED_SCOPES];
          this.setState("authenticated");
        }
      } catch (e) {
        console.warn("[Gateway] get_connection_state failed:", e);
      }
    }
  }

  async disconnect(): Promise<void> {
    this.clearReconnectTimer();
    this.resetSessionState();
    try {
      await gatewayCommands.disconnect();
    } catch {
      // the link is dropped on this side either way
    }
    await this.stopListening();
    this.setState("disconnected");
  }

  /** Queues a gateway request; the answer is the native side's receipt, not the gateway's reply. */
  async request<T = unknown>(method: string, params: unknown = {}): Promise<T> {
    if (!this.isReady()) throw new Error("Gateway not connected");
    try {
      return await gatewayCommands.rpc<T>(method, params);
    } catch (e) {
      throw new Error(`RPC ${method}: ${e instanceof Error ? e.message : String(e)}`, { cause: e });
    }
  }

  /** `requestId` names the "chat.send" for its answer from the gateway (a "res" frame), when the native side gave one. */
  async chat({ agentId, message, user, channelId }: ChatArgs): Promise<{ sessionKey: string; runId: string; requestId?: string }> {
    const sessionKey = typeof agentId === "string" ? sessionKeyFor(agentId, user) : null;
    if (sessionKey === null) throw new Error(`Invalid agent id: ${JSON.stringify(agentId)}`);
    this.sessionToChannel.set(sessionKey, channelId);
    if (!this.subscribedSessions.has(sessionKey)) {
      const epoch = this.sessionEpoch;
      try {
        await this.request("sessions.messages.subscribe", { key: sessionKey });
        if (epoch === this.sessionEpoch) this.subscribedSessions.add(sessionKey);
        console.log("[Gateway] Subscribed:", sessionKey);
      } catch (e) {
        console.warn("[Gateway] Subscribe (non-fatal):", e);
      }
    }
    const runId = `${channelId}-${Date.now()}`;
    const receipt = await this.request("chat.send", { sessionKey, message, idempotencyKey: runId });
    console.log("[Gateway] Chat sent, sessionKey:", sessionKey, "runId:", runId);
    const requestId = isRecord(receipt) && typeof receipt.id === "string" ? receipt.id : "";
    return requestId === "" ? { sessionKey, runId } : { sessionKey, runId, requestId };
  }

  resolveQuestion(id: string, answers: Record<string, string[]>, resolvedBy = "plain-text", allowedHosts?: string[]): Promise<unknown> {
    const params: Record<string, unknown> = { id, answers: { answers } };
    if (allowedHosts && allowedHosts.length > 0) params.secretStoreAllowedHosts = allowedHosts;
    params.resolvedBy = resolvedBy;
    params.resolutionId = crypto.randomUUID().replace(/-/g, "");
    return this.request("question.resolve", params);
  }

  cancelQuestion(id: string, resolvedBy = "plain-text"): Promise<unknown> {
    return this.request("question.resolve", { id, cancel: true, resolvedBy });
  }

  onQuestionRequested(handler: FrameHandler): () => void {
    return this.on("question.requested", handler);
  }

  async resetSession(key: string): Promise<void> {
    try {
      try {
        await this.request("sessions.reset", { key });
        console.log("[Gateway] Session reset:", key);
      } catch (e) {
        console.warn("[Gateway] sessions.reset failed, fallback to sessions.delete:", e);
        await this.request("sessions.delete", { key, deleteTranscript: true, emitLifecycleHooks: false });
      }
    } finally {
      this.forgetSession(key);
    }
  }

  /** The handler hears of the agents' work in every session started for the channel. */
  subscribeToChannel(channelId: string, handler: RecordHandler): () => void {
    return addTo(this.messageHandlers, channelId, handler);
  }

  on(eventName: string, handler: FrameHandler): () => void {
    return addTo(this.eventHandlers, eventName, handler);
  }

  onSessionEnded(keyOrChannel: string, handler: FrameHandler): () => void {
    return addTo(this.sessionEndedHandlers, keyOrChannel, handler);
  }

  // ---- connection bookkeeping ----

  private setState(state: LinkState): void {
    if (state === this.state) return;
    this.state = state;
    for (const callback of [...this.stateCallbacks]) {
      try {
        callback(state);
      } catch (e) {
        console.error("[Gateway] State listener failed:", e);
      }
    }
  }

  private clearReconnectTimer(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private scheduleReconnect(why: unknown = null): void {
    if (errorText(why).startsWith(START_REFUSED)) {
      // Another start of ours now would only add to the native side's, which keeps a pace of minutes
      // while the refusal stands and starts at once when the configuration changes.
      console.log("[Gateway] The gateway refused to start; the native side brings the link back");
      this.clearReconnectTimer();
      return;
    }
    if (this.reconnectAttempt >= MAX_RECONNECT_ATTEMPTS) {
      console.log("[Gateway] Max reconnect attempts reached, giving up");
      // An error event and its rejection count separately: the first may have left a timer behind.
      this.clearReconnectTimer();
      return;
    }
    this.clearReconnectTimer();
    this.reconnectAttempt += 1;
    console.log(`[Gateway] Reconnecting in ${MAX_RECONNECT_DELAY / 1000}s (attempt ${this.reconnectAttempt}/${MAX_RECONNECT_ATTEMPTS})`);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.state === "disconnected" || this.state === "error") {
        this.connect().catch((e) => console.error("[Gateway] Reconnect failed:", e));
      }
    }, MAX_RECONNECT_DELAY);
  }

  private resetSessionState(): void {
    console.log(`[Gateway] Resetting session state (subscribed: ${this.subscribedSessions.size})`);
    this.subscribedSessions.clear();
    this.sessionToChannel.clear();
    this.sessionEpoch += 1;
  }

  private forgetSession(key: string): void {
    this.subscribedSessions.delete(key);
    this.sessionToChannel.delete(key);
  }

  private startListening(): Promise<void> {
    this.listening ??= Promise.all([
      listen("gateway:connected", (p) => this.onConnected(p)),
      listen("gateway:disconnected", (p) => this.onDisconnected(p)),
      listen("gateway:error", (p) => this.onError(p)),
      listen("gateway:event", (p) => this.dispatch(p)),
    ]).then((unlisteners) => {
      this.unlisteners = unlisteners;
    });
    return this.listening;
  }

  private async stopListening(): Promise<void> {
    if (!this.listening) return;
    await this.listening;
    this.listening = null;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  private onConnected(payload: unknown): void {
    console.log("[Gateway] Connected:", payload);
    // The native side may bring the link back by itself (a refused gateway whose configuration was
    // mended): the counted attempts start over and a pending one is not needed.
    this.reconnectAttempt = 0;
    this.clearReconnectTimer();
    const scopes = isRecord(payload) && Array.isArray(payload.scopes) ? payload.scopes : [];
    this.grantedScopes = scopes.filter((s): s is string => typeof s === "string");
    this.setState("authenticated");
  }

  private onDisconnected(payload: unknown): void {
    console.log("[Gateway] Disconnected:", payload);
    this.resetSessionState();
    this.setState("disconnected");
    this.scheduleReconnect();
  }

  private onError(payload: unknown): void {
    console.error("[Gateway] Error:", payload);
    this.resetSessionState();
    this.setState("error");
    this.scheduleReconnect(payload);
  }

  // ---- frames from the gateway ----

  private dispatch(frame: unknown): void {
    if (!isRecord(frame)) {
      console.debug("[Gateway] Ignoring a frame that is not an object");
      return;
    }
    if (frame.type === "event") {
      const name = frame.event;
      if (typeof name !== "string" || name === "") {
        console.debug("[Gateway] Ignoring an event frame without a name");
        return;
      }
      const named = this.eventHandlers.get(name);
      callEach(named, frame.payload, name);
      if (name === "session.message") logSessionMessage(frame.payload);
      else if (name === "session.ended") this.routeSessionEnded(frame.payload);
      const record = readAgentEvent(name, frame.payload);
      if (record) this.routeRecord(record);
      else if (!named?.size && name !== "session.message" && name !== "chat") console.debug("[Gateway] Unhandled event:", name);
    }
    callEach(this.eventHandlers.get("*"), frame, "*");
  }

  /** A record of a session started here goes to the handlers of the channel the session was started for. */
  private routeRecord(record: AgentRecord): void {
    const channel = this.sessionToChannel.get(record.sessionKey);
    if (channel === undefined) return;
    const handlers = this.messageHandlers.get(channel);
    if (record.kind !== "progress") console.log("[Gateway] Dispatching to channel", channel, handlers?.size ?? 0, record.kind);
    callEach(handlers, record, `channel ${channel}`);
  }

  private routeSessionEnded(payload: unknown): void {
    const key = isRecord(payload) && typeof payload.sessionKey === "string" ? payload.sessionKey : "";
    if (key === "") {
      console.warn("[Gateway] session.ended without sessionKey");
      return;
    }
    console.log("[Gateway] Session ended:", key);
    callEach(this.sessionEndedHandlers.get(key), payload, "session.ended");
    const channel = this.sessionToChannel.get(key);
    if (channel !== undefined) callEach(this.sessionEndedHandlers.get(channel), payload, "session.ended");
  }
}

function logSessionMessage(payload: unknown): void {
  if (!isRecord(payload)) {
    console.debug("[Gateway] Ignoring a session.message without an object payload");
    return;
  }
  const key = typeof payload.sessionKey === "string" ? payload.sessionKey : undefined;
  const message = isRecord(payload.message) ? payload.message : {};
  const content = message.content;
  console.log("[Gateway] session.message event:", key, message.role, typeof content === "string" ? content.length : 0, payload.state);
  if (message.role !== "assistant") return;
  const kind = payload.state === "delta" ? "delta" : "final";
  console.log(`[Gateway] Session message (assistant ${kind}):`, key, typeof content === "string" ? content.slice(0, 50) : "[non-string]");
}

/** The page's one link, created with the token stored when the page loads. */
export const GatewayLink = new GatewayLinkClient(readGatewayToken());

/** Start-up: the link takes the stored token, so it is ready before the agent bridges register on it. */
export function initGatewayLink(): void {
  GatewayLink.config.token = readGatewayToken();
}
