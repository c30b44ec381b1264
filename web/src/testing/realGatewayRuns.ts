// Events of real agent runs, captured from gateway 2026.8.1 on loopback with a model stand-in and trimmed
// (each "session.message" also carries a snapshot of its session, left out here). One list per run:
// `reply` an answer streamed in two parts; `modelRefused` a model that answers HTTP 500 (the gateway
// retries, reports the error twice, the second time 15 s later); `emptyAnswer` a model that answers
// nothing (two empty assistant lines, then "aborted" and "error"); `aborted` a run stopped by chat.abort.
// Session keys are those of agent "main" in channels g1 to g4. The frames themselves are data, in
// realGatewayRuns.json.
import runs from "./realGatewayRuns.json";

export interface GatewayEventFrame {
  type: "event";
  event: string;
  payload: Record<string, unknown>;
  seq?: number;
}

const frames = runs as Record<keyof typeof runs, GatewayEventFrame[]>;

export const { reply, modelRefused, aborted, emptyAnswer } = frames;
