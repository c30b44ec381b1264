// What the gateway says about an agent's work in one session, read once here so the bridges never touch
// its frames. The gateway streams a run as "chat" events (state "status" and "delta" while it works, then
// "final", "aborted" or "error" with an `errorMessage`) and adds every transcript line as a
// "session.message" without a state: the user's own line (content a text), the agent's (content a list
// of text parts). A failed turn also leaves assistant lines that are empty or marked with the stop
// reason "error"; the run's "chat" error is what tells the failure, so those lines say nothing here.
// Older gateways marked partial "session.message" frames with state "delta" and could end a session
// with "session.ended"; both are still understood.
import { isRecord } from "../shared";
import { extractContent } from "./extractContent";

/** How a run ended. */
export type RunOutcome = "final" | "aborted" | "error";

export type AgentRecord =
  /** An assistant line with text: the agent's answer. */
  | { kind: "reply"; sessionKey: string; runId: string; text: string }
  /** The agent is at work. */
  | { kind: "progress"; sessionKey: string; runId: string }
  /** The run is over; `error` holds the gateway's failure text of an "error" end ("" otherwise). */
  | { kind: "end"; sessionKey: string; runId: string; outcome: RunOutcome; error: string };

const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

function fromTranscript(payload: Record<string, unknown>, sessionKey: string): AgentRecord | null {
  const message = isRecord(payload.message) ? payload.message : {};
  if (message.role !== "assistant") return null;
  const runId = textOf(payload.runId);
  if (payload.state === "delta") return { kind: "progress", sessionKey, runId };
  if (message.stopReason === "error") return null;
  const text = extractContent(payload);
  return text === "" ? null : { kind: "reply", sessionKey, runId, text };
}

function fromChat(payload: Record<string, unknown>, sessionKey: string): AgentRecord | null {
  const runId = textOf(payload.runId);
  switch (payload.state) {
    case "status":
    case "delta":
      return { kind: "progress", sessionKey, runId };
    case "final":
    case "aborted":
      return { kind: "end", sessionKey, runId, outcome: payload.state, error: "" };
    case "error":
      return { kind: "end", sessionKey, runId, outcome: "error", error: textOf(payload.errorMessage).trim() };
    default:
      return null;
  }
}

/** The record of one gateway event; null for events that say nothing about an agent's work. */
export function readAgentEvent(event: string, payload: unknown): AgentRecord | null {
  if (!isRecord(payload)) return null;
  const sessionKey = textOf(payload.sessionKey);
  if (sessionKey === "") return null;
  switch (event) {
    case "session.message":
      return fromTranscript(payload, sessionKey);
    case "chat":
      return fromChat(payload, sessionKey);
    case "session.ended":
      return { kind: "end", sessionKey, runId: "", outcome: "final", error: "" };
    default:
      return null;
  }
}
