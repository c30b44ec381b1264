// Binding of the shell's HTTP facility, loaded on demand. The request is normalised by the web view itself
// (so a form becomes its multipart bytes with the boundary header) and handed over as Base64.
import { base64ToBytes, bytesToBase64, makeResponse } from "./bytes";
import { SHELL_OPS, shellOp } from "./shell";

interface ShellHttpResponse {
  status: number;
  status_text: string;
  headers: [string, string][];
  url: string;
  body: string | null;
}

export async function fetchThroughShell(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const hasBody = request.method !== "GET" && request.method !== "HEAD";
  const body = hasBody ? new Uint8Array(await request.arrayBuffer()) : null;
  const answer = await shellOp<ShellHttpResponse>(SHELL_OPS.httpFetch, {
    method: request.method,
    url: request.url,
    headers: [...request.headers.entries()],
    body: body && body.length > 0 ? bytesToBase64(body) : null,
  });
  return makeResponse(answer.status, answer.status_text, answer.headers, answer.body ? base64ToBytes(answer.body) : null);
}
