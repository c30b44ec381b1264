import { headerPairs, makeResponse } from "./bytes";
import { commands, type CorvelHttpRequest } from "./commands";
import { shellFetch } from "./shell";

export type PlatformKind = "windows" | "other";

let platformKind: Promise<PlatformKind> | null = null;
/** The answer once it is in, so that a request can leave in the caller's own turn, ahead of a redraw. */
let knownKind: PlatformKind | null = null;

/** Fixed for the page's life. */
export function detectPlatform(): Promise<PlatformKind> {
  platformKind ??= commands
    .getPlatform()
    .then(
      (info): PlatformKind => (info?.platform === "windows" ? "windows" : "other"),
      (): PlatformKind => (/windows|win32/i.test(navigator.platform ?? "") ? "windows" : "other"),
    )
    .then((kind) => (knownKind = kind));
  return platformKind;
}

/** What a request that got no answer at all says, instead of the web view's English text. */
export const NETWORK_FAILURE_TEXT = "网络连接失败，请检查网络后重试";

/**
 * Used exactly like fetch. On Linux this is the web view's own fetch, whose network failures (a
 * TypeError such as "Load failed") are reported in the interface's language; aborts pass unchanged.
 */
export async function platformFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if ((knownKind ?? (await detectPlatform())) !== "windows") {
    return fetch(input, init).catch((e: unknown) => {
      throw e instanceof TypeError ? new TypeError(NETWORK_FAILURE_TEXT, { cause: e }) : e;
    });
  }
  if (init?.body instanceof FormData) return shellFetch(input, init);
  return nativeFetch(input, init);
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.toString();
  return input.url;
}

async function bodyBytes(body: BodyInit | null | undefined): Promise<number[] | null> {
  if (body === null || body === undefined) return null;
  if (typeof body === "string") return [...new TextEncoder().encode(body)];
  if (body instanceof ArrayBuffer) return [...new Uint8Array(body)];
  if (ArrayBuffer.isView(body)) return [...new Uint8Array(body.buffer, body.byteOffset, body.byteLength)];
  if (body instanceof Blob) return [...new Uint8Array(await body.arrayBuffer())];
  // Forms and streams have no byte form here; they go through the shell's facility instead.
  return null;
}

/** Sends the request through the native HTTP proxy. The abort signal is not passed on. */
export async function nativeFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const headers = headerPairs(init.headers ?? (input instanceof Request ? input.headers : undefined));
  const req: CorvelHttpRequest = {
    method: init.method ?? (input instanceof Request ? input.method : "GET"),
    url: requestUrl(input),
    headers,
    body: await bodyBytes(init.body),
  };
  const res = await commands.corvelFetch(req);
  return makeResponse(res.status, res.status_text, res.headers, new Uint8Array(res.body ?? []));
}
