// The gateway's own answer to a request the link sent. The native side answers a request as soon as it
// is queued, naming the id it gave the request; the gateway answers later with a "res" frame of that id,
// which may reach the page before the caller holds the id. A request the gateway refuses is a failure:
// what waits on one (a bot's working row, a question's answer) hears of the refusal here.
import { GatewayLink } from "../gateway_link";
import { isRecord } from "../shared";
import { RUN_FAILED_TEXT } from "./common";

export type GatewayAnswer =
  /** The gateway took the request. */
  | { kind: "taken" }
  /** The gateway refused it; `message` is its text, trimmed. */
  | { kind: "refused"; code: string; message: string }
  /** No answer can be had: the receipt names no request, or none came in time. */
  | { kind: "none" };

/** Answers kept for requests nobody waits on yet (the newest); older ones were for requests nobody asks about. */
const EARLY_KEPT = 200;
const early = new Map<string, GatewayAnswer>();
const waiting = new Map<string, (answer: GatewayAnswer) => void>();

function readAnswer(frame: Record<string, unknown>): GatewayAnswer {
  if (frame.ok !== false) return { kind: "taken" };
  const error = isRecord(frame.error) ? frame.error : {};
  return {
    kind: "refused",
    code: typeof error.code === "string" ? error.code : "",
    message: typeof error.message === "string" ? error.message.trim() : "",
  };
}

function onFrame(frame: unknown): void {
  if (!isRecord(frame) || frame.type !== "res" || typeof frame.id !== "string" || frame.id === "") return;
  const answer = readAnswer(frame);
  const waiter = waiting.get(frame.id);
  if (waiter) {
    waiting.delete(frame.id);
    waiter(answer);
    return;
  }
  early.delete(frame.id);
  early.set(frame.id, answer);
  if (early.size > EARLY_KEPT) early.delete(early.keys().next().value as string);
}

// Every frame of the link passes here from the page's start, so no answer is missed.
GatewayLink.on("*", onFrame);

/** The id a native receipt names; "" for none. */
export function requestIdOf(receipt: unknown): string {
  return isRecord(receipt) && typeof receipt.id === "string" ? receipt.id : "";
}

/** The gateway's answer to the request of that id, or "none" when there is no id or no answer within `limitMs`. */
export function gatewayAnswer(requestId: string, limitMs: number): Promise<GatewayAnswer> {
  if (requestId === "") return Promise.resolve({ kind: "none" });
  const known = early.get(requestId);
  if (known) {
    early.delete(requestId);
    return Promise.resolve(known);
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      if (waiting.get(requestId) === settle) waiting.delete(requestId);
      resolve({ kind: "none" });
    }, limitMs);
    const settle = (answer: GatewayAnswer) => {
      clearTimeout(timer);
      resolve(answer);
    };
    waiting.set(requestId, settle);
  });
}

/** How long a hand-over's "chat.send" may wait for its answer; the gateway answers it as it starts the run. */
export const HANDOVER_ANSWER_MS = 60_000;

/**
 * Calls `onRefused` with the gateway's words when it refuses the hand-over of that request id: shown as a
 * failed run is, the gateway's text or, without one, the failed run's.
 */
export function whenHandOverRefused(requestId: string, onRefused: (text: string) => void): void {
  void gatewayAnswer(requestId, HANDOVER_ANSWER_MS).then((answer) => {
    if (answer.kind === "refused") onRefused(answer.message || RUN_FAILED_TEXT);
  });
}
