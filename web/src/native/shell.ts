// The one module that touches the native bridge. The window's user script (and the page-test mock) defines
// `window.__ULMARO_IPC__` before the page runs; the page publishes `window.__ULMARO_EVENTS__` so the host
// can deliver events. Every reply is an envelope {ok, value} / {ok:false, error}, either as an object or as
// its JSON text; a failure reaches callers as a rejection whose value is the plain error text.

export type Envelope = { ok: true; value?: unknown } | { ok: false; error: string };

export interface IpcBridge {
  ready?: boolean;
  invoke(cmd: string, argsJson: string): Promise<Envelope | string>;
  shell(op: string, argsJson: string): Promise<Envelope | string>;
}

export interface EventSink {
  emit(name: string, payload: unknown): void;
  /** Many events in one call: the JSON text of [name, payload, name, payload, ...], delivered in order. */
  emitBatch?(batch: string): void;
}

declare global {
  interface Window {
    __ULMARO_IPC__?: IpcBridge;
    __ULMARO_EVENTS__?: EventSink;
  }
}

/** Shell operations the host answers; each is checked there against the window's permission table. */
export const SHELL_OPS = {
  minimize: "window.minimize",
  toggleMaximize: "window.toggleMaximize",
  startDragging: "window.startDragging",
  setTitle: "window.setTitle",
  close: "window.close",
  openUrl: "opener.openUrl",
  revealItem: "opener.revealItem",
  readText: "clipboard.readText",
  readImage: "clipboard.readImage",
  httpFetch: "http.fetch",
} as const;

export const NO_BRIDGE_ERROR = "native bridge unavailable";

function bridge(): IpcBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ULMARO_IPC__;
}

export function hasBridge(): boolean {
  return bridge()?.ready === true;
}

function settle<T>(reply: Envelope | string): T {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw "invalid reply from native bridge";
    }
  }
  if (envelope === null || typeof envelope !== "object" || typeof (envelope as Envelope).ok !== "boolean") {
    throw "invalid reply from native bridge";
  }
  const e = envelope as Envelope;
  if (e.ok) return e.value as T;
  throw typeof e.error === "string" ? e.error : String(e.error);
}

async function call<T>(kind: "invoke" | "shell", name: string, args: object): Promise<T> {
  const b = bridge();
  if (!b || typeof b[kind] !== "function") throw NO_BRIDGE_ERROR;
  let reply: Envelope | string;
  try {
    reply = await b[kind](name, JSON.stringify(args));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  return settle<T>(reply);
}

/** Calls a native command by name with one object of named arguments. Rejects with the error text. */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return call<T>("invoke", cmd, args);
}

/** Calls a shell facility (window, opener, clipboard, HTTP). Rejects with the error text. */
export function shellOp<T = unknown>(op: string, args: object = {}): Promise<T> {
  return call<T>("shell", op, args);
}

// ---- events from the host ----

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function dispatch(name: string, payload: unknown): void {
  let value = payload;
  if (typeof payload === "string") {
    try {
      value = JSON.parse(payload);
    } catch {
      // The host sends JSON texts; anything else is passed on as it came.
    }
  }
  deliver(name, value);
}

// The host's batches: one parse for the whole batch, then each event to its listeners as if it had
// come alone (a payload that is a JSON string stays a string).
function dispatchBatch(batch: string): void {
  let items: unknown;
  try {
    items = JSON.parse(batch);
  } catch {
    console.error("[Shell] unreadable event batch from the host");
    return;
  }
  if (!Array.isArray(items)) return;
  for (let i = 0; i + 1 < items.length; i += 2) {
    const name = items[i];
    if (typeof name === "string") deliver(name, items[i + 1]);
  }
}

function deliver(name: string, value: unknown): void {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(value);
    } catch (e) {
      console.error(`[Shell] listener for ${name} failed:`, e);
    }
  }
}

/**
 * Publishes the page's event receiver for the host. Start-up calls it first, before any module listens;
 * `listen` calls it too, since a listener is of no use while the host cannot reach it.
 */
export function initEventSink(): void {
  if (typeof window !== "undefined" && window.__ULMARO_EVENTS__?.emit !== dispatch) {
    window.__ULMARO_EVENTS__ = { emit: dispatch, emitBatch: dispatchBatch };
  }
}

/** Listens to a named native event; resolves to the function that stops listening. */
export async function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  initEventSink();
  const set = listeners.get(name) ?? new Set<Handler>();
  listeners.set(name, set);
  const h = handler as Handler;
  set.add(h);
  return () => {
    set.delete(h);
  };
}

// ---- shell facilities ----

export const appWindow = {
  minimize: () => shellOp<null>(SHELL_OPS.minimize),
  toggleMaximize: () => shellOp<null>(SHELL_OPS.toggleMaximize),
  startDragging: () => shellOp<null>(SHELL_OPS.startDragging),
  setTitle: (title: string) => shellOp<null>(SHELL_OPS.setTitle, { title }),
  /** Closes the window directly; the page normally asks `close_window` instead. */
  close: () => shellOp<null>(SHELL_OPS.close),
};

/** Opens a mailto:, tel:, http: or https: address with the desktop; the host refuses anything else. */
export function openUrl(url: string): Promise<null> {
  return shellOp<null>(SHELL_OPS.openUrl, { url });
}

export function revealItem(path: string): Promise<null> {
  return shellOp<null>(SHELL_OPS.revealItem, { path });
}

export function readClipboardText(): Promise<string> {
  return shellOp<string>(SHELL_OPS.readText);
}

/** RGBA pixels, width × height × 4 bytes, as standard Base64. */
export interface ClipboardImage {
  width: number;
  height: number;
  rgba: string;
}

export function readClipboardImage(): Promise<ClipboardImage> {
  return shellOp<ClipboardImage>(SHELL_OPS.readImage);
}

type ShellFetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;
let httpFacility: Promise<ShellFetch> | null = null;

/**
 * The fetch of the shell's HTTP facility, limited by the host to the allowed https patterns. Its binding is
 * loaded on first use and kept.
 */
export function shellFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  httpFacility ??= import("./httpFacility").then((m) => m.fetchThroughShell);
  return httpFacility.then((f) => f(input, init));
}
