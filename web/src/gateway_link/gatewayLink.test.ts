import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, realGatewayRuns, removeMockBridge, type Handler, type MockBridge } from "../testing";
import type { AgentRecord } from "./agentRecord";
import { extractContent } from "./extractContent";
import { GatewayLinkClient, sessionKeyFor } from "./gatewayLink";

let logs: string[];
let links: GatewayLinkClient[];

beforeEach(() => {
  localStorage.clear();
  logs = [];
  links = [];
  for (const level of ["log", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(args.map(String).join(" "));
    });
  }
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T08:00:00Z"));
});

afterEach(async () => {
  // Links listen on the page-wide event sink: each test's links stop listening before the next test.
  for (const link of links) await link.disconnect();
  removeMockBridge();
  vi.useRealTimers();
});

function newLink(token = ""): GatewayLinkClient {
  const link = new GatewayLinkClient(token);
  links.push(link);
  return link;
}

const emit = (name: string, payload: unknown) => window.__ULMARO_EVENTS__!.emit(name, JSON.stringify(payload));
const argsOf = (mock: MockBridge, name: string) => mock.calls.filter((c) => c.name === name).map((c) => c.args);
const rpcs = (mock: MockBridge) => argsOf(mock, "gateway_rpc") as { method: string; params: Record<string, unknown> }[];

/** A bridge whose gateway connects at once, announcing the scopes first as the window does. */
function connectingBridge(extra: Record<string, Handler> = {}): MockBridge {
  return installMockBridge({
    connect_gateway: () => {
      emit("gateway:connected", { scopes: ["operator.read", "operator.write", "operator.admin"] });
      return "connected";
    },
    gateway_rpc: () => ({ id: "r", sent: true }),
    disconnect_gateway: () => "disconnected",
    ...extra,
  });
}

describe("connecting", () => {
  it("gives the native side 120 s for each start and itself as long as its two starts may take, 60 s more a side per counted attempt", async () => {
    const held: ((reason: string) => void)[] = [];
    const mock = installMockBridge({
      connect_gateway: () => new Promise((_, reject) => held.push(reject)),
    });
    const link = newLink("t0");
    let outcome: unknown = "pending";
    void link.connect().catch((e) => (outcome = e));
    // Two waits for the port, the minute between the starts and 30 s for the rest.
    await vi.advanceTimersByTimeAsync(330_000 - 1);
    expect(argsOf(mock, "connect_gateway")).toEqual([{ url: "ws://127.0.0.1:18789", token: "t0", startup_wait_secs: 120 }]);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual(new Error("connect_gateway timeout"));
    expect(link.getState()).toBe("error");
    expect(logs).toContain("[Gateway] Reconnecting in 10s (attempt 1/7)");

    // The reconnect falls due while the native attempt still runs: it waits instead of starting a second.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(argsOf(mock, "connect_gateway")).toHaveLength(1);
    held[0]("Authentication failed: late");
    await vi.advanceTimersByTimeAsync(0);
    expect(argsOf(mock, "connect_gateway").map((a) => a.startup_wait_secs)).toEqual([120, 180]);
    expect(link.getState()).toBe("connecting");
    await vi.advanceTimersByTimeAsync(450_000 - 1);
    expect(link.getState()).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    expect(link.getState()).toBe("error");
    expect(logs).toContain("[Gateway] Reconnecting in 10s (attempt 2/7)");
  });

  it.each([
    ["before the reconnect fell due", 5_000],
    ["while the reconnect waits for it", 15_000],
  ])("a connect that outlived the page's time and then met a refused start is left to the native side's watch: answered %s", async (_name, after) => {
    const refusal = "Gateway 未能启动：another gateway instance is already listening（WS connect: Connection refused）";
    const held: ((reason: string) => void)[] = [];
    const mock = installMockBridge({
      connect_gateway: () => new Promise((_, reject) => held.push(reject)),
      disconnect_gateway: () => "disconnected",
    });
    const link = newLink();
    void link.connect().catch(() => {});
    await vi.advanceTimersByTimeAsync(330_000);
    expect(link.getState()).toBe("error");
    await vi.advanceTimersByTimeAsync(after);
    held[0](refusal);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(argsOf(mock, "connect_gateway")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
    expect(link.getState()).toBe("error");
    emit("gateway:connected", { scopes: ["operator.read"] });
    expect(link.getState()).toBe("authenticated");
  });

  it.each([
    ["the stored token wins and becomes the link's", "stored", "given", "stored"],
    ["without a stored one the link's own token goes", "", "given", "given"],
    ["a blank token is not sent", "", "  ", undefined],
  ])("%s", async (_name, stored, own, sent) => {
    if (stored) localStorage.setItem("corvel-gateway", JSON.stringify({ gwToken: stored }));
    const mock = connectingBridge();
    const link = newLink(own);
    await link.connect();
    expect(argsOf(mock, "connect_gateway")[0].token).toBe(sent);
    if (stored) expect(link.token).toBe(stored);
    // The token is an argument only, never a log line.
    expect(logs.join("\n")).not.toContain("given");
    expect(logs.join("\n")).not.toContain("stored");
  });

  it.each([
    ["a failed command alone", false, 8],
    ["a failed command announced by its error event", true, 4],
  ])("gives up after seven counted attempts: %s", async (_name, withEvent, calls) => {
    const mock = installMockBridge({
      connect_gateway: () => {
        if (withEvent) emit("gateway:error", "Authentication failed: invalid token");
        throw "Authentication failed: invalid token";
      },
    });
    const link = newLink();
    await link.connect().catch(() => {});
    for (let i = 0; i < 12; i++) await vi.advanceTimersByTimeAsync(10_000);
    expect(argsOf(mock, "connect_gateway")).toHaveLength(calls);
    expect(logs.filter((l) => l.startsWith("[Gateway] Reconnecting in 10s (attempt 7/7)"))).toHaveLength(1);
    expect(logs).toContain("[Gateway] Max reconnect attempts reached, giving up");
    expect(vi.getTimerCount()).toBe(0);
    expect(link.getState()).toBe("error");
  });

  it.each([
    ["announced by its error event first", true],
    ["answered alone", false],
  ])("a start the gateway refused is left to the native side's watch (%s): no counted attempt, and its link is taken", async (_name, withEvent) => {
    const refusal = "Gateway 未能启动：another gateway instance is already listening（WS connect: Connection refused）";
    const mock = installMockBridge({
      connect_gateway: () => {
        if (withEvent) emit("gateway:error", refusal);
        throw refusal;
      },
      disconnect_gateway: () => "disconnected",
    });
    const link = newLink();
    await link.connect().catch(() => {});
    await vi.advanceTimersByTimeAsync(120_000);
    expect(argsOf(mock, "connect_gateway")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
    expect(link.getState()).toBe("error");
    expect(logs).toContain("[Gateway] The gateway refused to start; the native side brings the link back");

    emit("gateway:connected", { scopes: ["operator.read"] });
    expect(link.getState()).toBe("authenticated");
    // A link lost later is the page's to bring back again, counted from one.
    logs.length = 0;
    emit("gateway:disconnected", null);
    expect(logs).toContain("[Gateway] Reconnecting in 10s (attempt 1/7)");
  });

  it.each([
    ["after the counted attempts are spent", 12],
    ["while a counted attempt is pending", 1],
  ])("a link the native side brings back by itself is taken %s: the count starts over, no attempt is left pending", async (_name, rounds) => {
    const mock = installMockBridge({
      connect_gateway: () => {
        emit("gateway:error", "Hello timeout");
        throw "Hello timeout";
      },
      disconnect_gateway: () => "disconnected",
    });
    const link = newLink();
    await link.connect().catch(() => {});
    for (let i = 0; i < rounds; i++) await vi.advanceTimersByTimeAsync(10_000);
    const asked = argsOf(mock, "connect_gateway").length;
    expect(link.getState()).toBe("error");

    emit("gateway:connected", { scopes: ["operator.read"] });
    expect(link.getState()).toBe("authenticated");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(argsOf(mock, "connect_gateway")).toHaveLength(asked);
    expect(vi.getTimerCount()).toBe(0);
    logs.length = 0;
    emit("gateway:disconnected", null);
    expect(logs).toContain("[Gateway] Reconnecting in 10s (attempt 1/7)");
  });

  it("a connect a disconnect ended leaves the link disconnected and tries nothing more", async () => {
    let cancel: (reason: string) => void = () => {};
    const mock = installMockBridge({
      connect_gateway: () => new Promise((_, reject) => (cancel = reject)),
      disconnect_gateway: () => "disconnected",
    });
    const link = newLink();
    const connecting = link.connect();
    await vi.advanceTimersByTimeAsync(0);
    await link.disconnect();
    cancel("连接已取消：Gateway 已断开");
    await expect(connecting).rejects.toBe("连接已取消：Gateway 已断开");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(link.getState()).toBe("disconnected");
    expect(argsOf(mock, "connect_gateway")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a successful answer resets the count, and the state follows only the native events", async () => {
    let fail = true;
    const mock = installMockBridge({
      connect_gateway: () => {
        if (fail) throw "WS connect: refused";
        return "connected";
      },
    });
    const link = newLink();
    const states: string[] = [];
    link.onStateChange((s) => states.push(s));
    await link.connect().catch(() => {});
    fail = false;
    await vi.advanceTimersByTimeAsync(10_000);
    // Answered, but no "gateway:connected" yet.
    expect(link.getState()).toBe("connecting");
    emit("gateway:connected", { scopes: ["operator.read"] });
    expect(link.getState()).toBe("authenticated");
    expect(link.getScopes()).toEqual(["operator.read"]);
    expect(states).toEqual(["connecting", "error", "connecting", "authenticated"]);
    // The next failure counts from one again: its reconnect waits 180 s, not 240.
    emit("gateway:disconnected", null);
    expect(logs.filter((l) => l === "[Gateway] Reconnecting in 10s (attempt 1/7)")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(argsOf(mock, "connect_gateway").map((a) => a.startup_wait_secs)).toEqual([120, 180, 180]);
  });

  it("takes over a native link that is already authenticated, and stays down when it is not", async () => {
    let nativeState = "Authenticated";
    installMockBridge({
      connect_gateway: () => "already connected",
      get_connection_state: () => nativeState,
    });
    const link = newLink();
    await link.connect();
    expect(link.getState()).toBe("authenticated");
    expect(link.getScopes()).toEqual(["operator.read", "operator.write", "operator.admin"]);

    nativeState = "Disconnected";
    const other = newLink();
    await other.connect();
    expect(other.getState()).toBe("connecting");
  });
});

describe("requests", () => {
  it("refuse without a native call until authenticated, and name the method on a native failure", async () => {
    const mock = installMockBridge({
      connect_gateway: () => new Promise(() => {}),
      gateway_rpc: () => {
        throw "channel closed";
      },
    });
    const link = newLink();
    void link.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(link.getState()).toBe("connecting");
    await expect(link.request("chat.send", {})).rejects.toThrow(/^Gateway not connected$/);
    expect(argsOf(mock, "gateway_rpc")).toEqual([]);
    emit("gateway:connected", { scopes: [] });
    await expect(link.request("chat.send", { a: 1 })).rejects.toThrow(/^RPC chat\.send: channel closed$/);
    expect(argsOf(mock, "gateway_rpc")).toEqual([{ method: "chat.send", params: { a: 1 } }]);
  });

  it("answer questions in the gateway's form", async () => {
    const mock = connectingBridge();
    const link = newLink();
    await link.connect();
    await link.resolveQuestion("q1", { a: ["yes"] });
    await link.resolveQuestion("q2", { a: ["k"] }, "secret-card", ["api.example.com"]);
    await link.cancelQuestion("q3");
    const [plain, secret, cancel] = rpcs(mock);
    expect(plain.method).toBe("question.resolve");
    expect(plain.params).toEqual({
      id: "q1",
      answers: { answers: { a: ["yes"] } },
      resolvedBy: "plain-text",
      resolutionId: expect.stringMatching(/^[0-9a-f]{32}$/),
    });
    expect(secret.params).toMatchObject({ resolvedBy: "secret-card", secretStoreAllowedHosts: ["api.example.com"] });
    expect(cancel.params).toEqual({ id: "q3", cancel: true, resolvedBy: "plain-text" });
  });
});

describe("chat sessions", () => {
  it.each([
    ["openclaw/helper", "agent:helper:channel-g1"],
    ["openclaw-helper", "agent:helper:channel-g1"],
    ["Helper_2-x", "agent:Helper_2-x:channel-g1"],
    ["a".repeat(64), `agent:${"a".repeat(64)}:channel-g1`],
    ["a".repeat(65), null],
    ["", null],
    ["openclaw/", null],
    ["-x", null],
    ["../main", null],
    ["helper:other", null],
    ["助手", null],
  ])("agent id %j gives %j", (agentId, key) => {
    expect(sessionKeyFor(agentId, "channel-g1")).toBe(key);
  });

  it("a refused agent id sends nothing", async () => {
    const mock = connectingBridge();
    const link = newLink();
    await link.connect();
    await expect(link.chat({ agentId: "x:y", message: "hi", user: "channel-g1", channelId: "g1" })).rejects.toThrow("Invalid agent id");
    expect(rpcs(mock)).toEqual([]);
  });

  it("subscribes once per session until a disconnect, a reset or a failed subscribe clears it", async () => {
    let failSubscribe = false;
    const mock = connectingBridge({
      gateway_rpc: ({ method }) => {
        if (method === "sessions.messages.subscribe" && failSubscribe) throw "channel closed";
        if (method === "sessions.reset") throw "channel closed";
        return { sent: true };
      },
    });
    const link = newLink();
    await link.connect();
    const chat = () => link.chat({ agentId: "openclaw/helper", message: "hi", user: "channel-g1", channelId: "g1" });
    const first = await chat();
    expect(first).toEqual({ sessionKey: "agent:helper:channel-g1", runId: `g1-${Date.now()}` });
    await chat();
    expect(rpcs(mock)).toEqual([
      { method: "sessions.messages.subscribe", params: { key: "agent:helper:channel-g1" } },
      { method: "chat.send", params: { sessionKey: "agent:helper:channel-g1", message: "hi", idempotencyKey: first.runId } },
      { method: "chat.send", params: { sessionKey: "agent:helper:channel-g1", message: "hi", idempotencyKey: first.runId } },
    ]);

    const methods = () => rpcs(mock).map((r) => r.method);
    emit("gateway:disconnected", null);
    emit("gateway:connected", { scopes: [] });
    mock.calls.length = 0;
    await chat();
    expect(methods()).toEqual(["sessions.messages.subscribe", "chat.send"]);

    // A failed subscribe is not fatal and is tried again next time.
    mock.calls.length = 0;
    await link.resetSession("agent:helper:channel-g1");
    expect(rpcs(mock).slice(1)).toEqual([
      { method: "sessions.delete", params: { key: "agent:helper:channel-g1", deleteTranscript: true, emitLifecycleHooks: false } },
    ]);
    failSubscribe = true;
    mock.calls.length = 0;
    await chat();
    failSubscribe = false;
    await chat();
    expect(methods()).toEqual(["sessions.messages.subscribe", "chat.send", "sessions.messages.subscribe", "chat.send"]);
    expect(logs.some((l) => l.startsWith("[Gateway] Subscribe (non-fatal):"))).toBe(true);
  });

  it("a subscribe whose connection broke before it was queued does not count for the new connection", async () => {
    const mock = connectingBridge({
      gateway_rpc: ({ method }) => {
        if (method === "sessions.messages.subscribe" && mock.calls.length < 4) {
          emit("gateway:error", "WebSocket error: reset");
          emit("gateway:connected", { scopes: [] });
        }
        return { sent: true };
      },
    });
    const link = newLink();
    await link.connect();
    const chat = () => link.chat({ agentId: "helper", message: "hi", user: "dm-99a", channelId: "99a" });
    await chat();
    await chat();
    expect(rpcs(mock).map((r) => r.method)).toEqual(["sessions.messages.subscribe", "chat.send", "sessions.messages.subscribe", "chat.send"]);
  });
});

describe("dispatching frames", () => {
  const message = (sessionKey: string, role: string, state: string, content: unknown) => ({
    type: "event",
    event: "session.message",
    payload: { sessionKey, state, message: { role, content } },
  });

  it("routes assistant messages and session ends by session key to the bound channel", async () => {
    connectingBridge();
    const link = newLink();
    await link.connect();
    await link.chat({ agentId: "helper", message: "hi", user: "channel-c1", channelId: "c1" });
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const ended: string[] = [];
    link.subscribeToChannel("c1", (p) => seen.push(p));
    const off = link.subscribeToChannel("c2", (p) => other.push(p));
    link.onSessionEnded("agent:helper:channel-c1", () => ended.push("key"));
    link.onSessionEnded("c1", () => ended.push("channel"));

    const frames = [
      message("agent:helper:channel-c1", "assistant", "delta", "正在"),
      message("agent:helper:channel-c1", "user", "final", "question"),
      message("agent:other:channel-c9", "assistant", "final", "elsewhere"),
      message("agent:helper:channel-c1", "assistant", "final", [{ type: "text", text: "done" }]),
      { type: "event", event: "session.ended", payload: { sessionKey: "agent:helper:channel-c1" } },
      { type: "event", event: "session.ended", payload: {} },
    ];
    for (const f of frames) emit("gateway:event", f);
    // Read once at the link: the bridges get records, not the gateway's payloads.
    const key = "agent:helper:channel-c1";
    expect(seen).toEqual([
      { kind: "progress", sessionKey: key, runId: "" },
      { kind: "reply", sessionKey: key, runId: "", text: "done" },
      { kind: "end", sessionKey: key, runId: "", outcome: "final", error: "" },
    ]);
    expect(other).toEqual([]);
    expect(ended).toEqual(["key", "channel"]);
    expect(logs).toContain("[Gateway] session.ended without sessionKey");
    expect(logs).toContain("[Gateway] Session message (assistant final): agent:helper:channel-c1 [non-string]");
    off();
  });

  it("reads the real gateway's runs: progress, the answer, the end; user lines, empty and failed-turn lines say nothing", async () => {
    connectingBridge();
    const link = newLink();
    await link.connect();
    const seen: Record<string, AgentRecord[]> = {};
    for (const channel of ["g1", "g2", "g3", "g4"]) {
      await link.chat({ agentId: "main", message: "hello", user: `channel-${channel}`, channelId: channel });
      seen[channel] = [];
      link.subscribeToChannel(channel, (r) => seen[channel].push(r));
    }
    const { reply, modelRefused, aborted, emptyAnswer } = realGatewayRuns;
    for (const f of [...reply, ...modelRefused, ...aborted, ...emptyAnswer]) emit("gateway:event", f);
    // One letter per record: p progress, r reply, and the end's outcome.
    const shape = (records: AgentRecord[]) =>
      records.map((r) => (r.kind === "progress" ? "p" : r.kind === "reply" ? `r:${r.text}` : `${r.outcome}:${r.error}`)).join(" ");
    expect(shape(seen.g1)).toBe("p p p p p r:今天晴，25 度。 final:");
    expect(shape(seen.g2)).toBe("p p p p p error:LLM request failed. error:LLM request failed.");
    expect(shape(seen.g3)).toBe("aborted:");
    expect(shape(seen.g4)).toBe("p p p p p aborted: error:⚠️ Agent couldn't generate a response. Please try again.");
    const runIds = new Set(Object.values(seen).flatMap((list) => list.map((r) => r.runId)));
    expect([...runIds].sort()).toEqual([
      "channel-g1-1797275641872",
      "channel-g2-1797275662098",
      "channel-g3-1797275687157",
      "channel-g4-1797275787439",
    ]);
  });

  it("hands named events to their handlers and every object frame to '*'; malformed frames go nowhere", async () => {
    connectingBridge();
    const link = newLink();
    await link.connect();
    const all: unknown[] = [];
    const questions: unknown[] = [];
    link.on("*", (f) => all.push(f));
    link.onQuestionRequested((p) => questions.push(p));
    const question = { type: "event", event: "question.requested", payload: { id: "q1", questions: [] } };
    const res = { type: "res", id: "r1", ok: true, payload: {} };
    const unknown = { type: "event", event: "presence", payload: {} };
    for (const f of [question, res, unknown, "text", [1], null, 7, { type: "event", payload: {} }, { type: "event", event: 3 }]) {
      emit("gateway:event", f);
    }
    // A handler that throws does not stop the others.
    link.on("session.message", () => {
      throw new Error("broken handler");
    });
    const msg = message("agent:x:channel-c1", "assistant", "delta", "a");
    emit("gateway:event", msg);
    expect(questions).toEqual([question.payload]);
    expect(all).toEqual([question, res, unknown, msg]);
  });
});

describe("extractContent", () => {
  const of = (content: unknown) => ({ sessionKey: "k", state: "final", message: { role: "assistant", content } });
  it.each([
    ["a text", of("今天晴"), "今天晴"],
    [
      "text parts joined without separator",
      of([{ type: "text", text: "今天晴，" }, { type: "image" }, { type: "text", text: "25 度。" }]),
      "今天晴，25 度。",
    ],
    ["a single part of another type carrying a text", of([{ type: "output_text", text: "only" }]), "only"],
    [
      "several parts without text parts",
      of([
        { type: "output_text", text: "a" },
        { type: "x", text: "b" },
      ]),
      "",
    ],
    ["an object with a text", of({ text: "obj" }), "obj"],
    ["a number", of(42), ""],
    ["null content", of(null), ""],
    ["a payload without a message", { sessionKey: "k" }, ""],
    ["null", null, ""],
    ["a list of non-objects", of(["a", 1]), ""],
  ])("%s", (_name, payload, text) => {
    expect(extractContent(payload)).toBe(text);
    expect(GatewayLinkClient.extractContent(payload)).toBe(text);
  });
});
