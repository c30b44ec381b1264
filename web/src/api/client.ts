// The core of the community service's REST client: the bearer token, one request with its time-out
// and error texts, and the rule that turns a burst of refused requests into one sign-out.
import type { LocalCommands } from "../native";

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** What the client needs from its surroundings; the page wires the real ones in ./index.ts. */
export interface ApiDeps {
  /** Address of the service, with no trailing path. */
  baseUrl: string;
  /** `platformFetch`: the web view's fetch, or the native proxy where the platform needs it. */
  fetch: FetchLike;
  /** The shell's HTTP facility, allowed only for the object-storage hosts. */
  shellFetch: FetchLike;
  /** The native commands of this machine's agents and WeCom accounts. */
  local: LocalCommands;
  /** The local gateway's token, read afresh on each use. */
  gatewayToken: () => string;
  /** The web view's own fetch, for the local gateway. */
  webFetch: FetchLike;
}

export const REQUEST_TIMEOUT_MS = 30_000;
/** The message of the abort error a request rejects with when the service does not answer in time. */
export const REQUEST_TIMEOUT_TEXT = "请求超时，请检查网络后重试";
const UNAUTHORIZED_REPEAT_MS = 60_000;

/** A refused request: the text is the service's `message`, "HTTP <status>" or "Request failed (HTTP <status>)". */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

function headerEntries(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [k, v]);
  return Object.entries(headers);
}

/** Sets a header, replacing one of the same name in any letter case. */
function setHeader(headers: Record<string, string>, name: string, value: string): void {
  for (const key of Object.keys(headers)) {
    if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
  }
  headers[name] = value;
}

/**
 * The answer to a request made as a person who has since signed out (or been replaced by someone else):
 * what it holds belongs to them and is never handed on.
 */
export class SessionEndedError extends Error {
  constructor(path: string) {
    super(`answer to ${path} came after its session ended`);
    this.name = "SessionEndedError";
  }
}

/** Path segments and query values go through this, so an id can never reach another endpoint. */
export const enc = encodeURIComponent;

export class ApiCore {
  token: string | null = null;
  onUnauthorizedCallback: (() => void) | null = null;
  last401ToastTime = 0;
  tokenAlreadyCleared = false;
  /** The session the service refused, until the next sign-in or sign-out: its burst of refusals is still its own. */
  private refusedSession: string | null = null;

  constructor(protected readonly deps: ApiDeps) {}

  get baseUrl(): string {
    return this.deps.baseUrl;
  }

  setToken(token: string): void {
    this.token = token;
    this.refusedSession = null;
    this.tokenAlreadyCleared = false;
    this.last401ToastTime = 0;
  }

  clearToken(): void {
    this.token = null;
    this.refusedSession = null;
  }

  onUnauthorized(callback: () => void): void {
    this.onUnauthorizedCallback = callback;
  }

  /** True after the service refused the held session, until the next sign-in. */
  get sessionRefused(): boolean {
    return this.tokenAlreadyCleared;
  }

  /** The answer's parsed JSON; each endpoint says what it holds. */
  request(path: string, options: RequestInit = {}): Promise<unknown> {
    return this.send(path, options, this.token, true);
  }

  /**
   * A request made as a given session whatever the client holds now: the last word of a person who is
   * signing out. Its answer is the caller's own and is never dropped.
   */
  requestAs(session: string, path: string, options: RequestInit = {}): Promise<unknown> {
    return this.send(path, options, session, false);
  }

  private async send(path: string, options: RequestInit, asToken: string | null, guarded: boolean): Promise<unknown> {
    const method = (options.method ?? "GET").toUpperCase();
    const headers: Record<string, string> = {};
    if ((options.body !== undefined && options.body !== null) || ["POST", "PUT", "PATCH"].includes(method)) {
      headers["Content-Type"] = "application/json";
    }
    for (const [k, v] of headerEntries(options.headers)) setHeader(headers, k, v);
    if (asToken) setHeader(headers, "Authorization", `Bearer ${asToken}`);

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    let response: Response;
    let text: string;
    try {
      response = await this.deps.fetch(this.deps.baseUrl + path, { ...options, headers, signal: controller.signal });
      text = await response.text();
    } catch (e) {
      // Still an abort error, so callers can tell it apart, but worded for the user.
      if (controller.signal.aborted) throw new DOMException(REQUEST_TIMEOUT_TEXT, "AbortError");
      throw e;
    } finally {
      clearTimeout(timer);
    }

    // A refusal speaks only of the session it was asked as: while that session is held, or is the one
    // just refused, it counts toward the 401 rule; after a sign-out or another sign-in it says nothing
    // about the person there now.
    const refusalOfHeldSession = response.status === 401 && (asToken === this.token || (asToken !== null && asToken === this.refusedSession));
    // A slow answer must not write one person's lists into the store after they signed out; what was
    // asked as nobody (before a sign-in) belongs to nobody and is still delivered.
    if (guarded && asToken !== null && this.token !== asToken && !refusalOfHeldSession) {
      console.info(`[API] ${path}: answered after its session ended, dropped`);
      throw new SessionEndedError(path);
    }
    if (response.ok) return JSON.parse(text) as unknown;
    if (refusalOfHeldSession) this.refused(path);
    let message = `Request failed (HTTP ${response.status})`;
    try {
      const body = JSON.parse(text);
      const m = body && typeof body === "object" ? (body as { message?: unknown }).message : undefined;
      message = typeof m === "string" && m !== "" ? m : `HTTP ${response.status}`;
    } catch {
      // not JSON: keep the generic text
    }
    throw new ApiError(message, response.status);
  }

  /** One burst of refusals signs out once; a later refusal does so again only after a minute. */
  private refused(path: string): void {
    const now = Date.now();
    const first = !this.tokenAlreadyCleared;
    let line = `[API] 401 on ${path}`;
    line += first ? " ← 首次触发" : ` (距首次 ${Math.floor((now - this.last401ToastTime) / 1000)}s)`;
    if (!first) line += " [token 已清]";
    console.warn(line);
    if (!this.tokenAlreadyCleared) {
      this.tokenAlreadyCleared = true;
      this.refusedSession = this.token;
      this.token = null;
    }
    if (first || now - this.last401ToastTime > UNAUTHORIZED_REPEAT_MS) {
      this.last401ToastTime = now;
      const callback = this.onUnauthorizedCallback;
      if (callback) setTimeout(callback, 0);
    }
  }
}
