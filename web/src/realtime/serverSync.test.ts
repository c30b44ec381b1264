import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

/** A WebSocket the test opens, closes and feeds by hand. */
class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static made: FakeSocket[] = [];
  static failNext = false;
  readyState = FakeSocket.CONNECTING;
  sent: Record<string, unknown>[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(public url: string) {
    if (FakeSocket.failNext) {
      FakeSocket.failNext = false;
      throw new SyntaxError("bad address");
    }
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = FakeSocket.CLOSED;
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }
  drop(code = 1001) {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code });
  }
  types() {
    return this.sent.map((f) => f.type);
  }
}

const latest = () => FakeSocket.made.at(-1)!;

async function load() {
  vi.resetModules();
  const store = (await import("../store")).useAppStore;
  const sync = await import("./serverSync");
  return { store, ...sync };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("corvel-gateway", JSON.stringify({ apiUrl: "http://127.0.0.2:9" }));
  FakeSocket.made = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  vi.useFakeTimers();
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the socket", () => {
  it("registers with the session token first, then sends what waited, oldest first, then pings", async () => {
    const { store, connectServerSync, singletonSendWsMessage } = await load();
    store.getState().setServerAuth("tok-1", { id: "100001" });
    singletonSendWsMessage({ type: "sync_message", message_id: "m1", channel_id: "g1", sender_id: "210000001", content: "a" });
    singletonSendWsMessage({ type: "mp_reply", mp_msg_id: "p1", content: "b" });
    connectServerSync("100001", "hash-1");
    connectServerSync("100001", "hash-1");
    expect(FakeSocket.made).toHaveLength(1);
    expect(latest().url).toBe("ws://127.0.0.2:9/ws");
    latest().open();
    expect(latest().sent[0]).toEqual({ type: "register", user_id: "100001", machine_hash: "hash-1", token: "tok-1" });
    expect(Object.keys(latest().sent[0])).toEqual(["type", "user_id", "machine_hash", "token"]);
    expect(latest().types()).toEqual(["register", "sync_message", "mp_reply"]);
    vi.advanceTimersByTime(30_000);
    expect(latest().types().at(-1)).toBe("ping");
    // The token never reaches the console.
    const logged = JSON.stringify([...vi.mocked(console.log).mock.calls, ...vi.mocked(console.warn).mock.calls]);
    expect(logged).not.toContain("tok-1");
  });

  it("reconnects 3 s after every close, for ever; events of a replaced socket change nothing", async () => {
    const { connectServerSync, ServerSync } = await load();
    connectServerSync("100001", "h");
    const first = latest();
    first.open();
    first.drop();
    expect(ServerSync.getState()).toBe("disconnected");
    vi.advanceTimersByTime(2_999);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toHaveLength(2);
    latest().drop(1006);
    vi.advanceTimersByTime(3_000);
    expect(FakeSocket.made).toHaveLength(3);
    latest().open();
    expect(ServerSync.getState()).toBe("connected");
    // The first socket's handlers were detached; a late close of the second one is stale.
    FakeSocket.made[1].onclose?.({ code: 1006 });
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.made).toHaveLength(3);
    expect(ServerSync.isConnected()).toBe(true);
  });

  it("a socket that cannot be made is retried 3 s later", async () => {
    const { connectServerSync, ServerSync } = await load();
    FakeSocket.failNext = true;
    connectServerSync("100001", "h");
    expect(ServerSync.getState()).toBe("disconnected");
    vi.advanceTimersByTime(3_000);
    expect(FakeSocket.made).toHaveLength(1);
    latest().open();
    expect(latest().types()).toEqual(["register"]);
  });

  it("a new user on the open socket registers at once; a user changed while opening is the one registered", async () => {
    const { store, connectServerSync } = await load();
    store.getState().setServerAuth("tok-a", { id: "100001" });
    connectServerSync("100001", "h");
    store.getState().setServerAuth("tok-b", { id: "100002" });
    connectServerSync("100002", "h");
    latest().open();
    connectServerSync("100002", "h");
    expect(latest().sent).toEqual([{ type: "register", user_id: "100002", machine_hash: "h", token: "tok-b" }]);
    store.getState().setServerAuth("tok-a", { id: "100001" });
    connectServerSync("100001", "h");
    expect(latest().sent.at(-1)).toMatchObject({ type: "register", user_id: "100001", token: "tok-a" });
    expect(FakeSocket.made).toHaveLength(1);
  });

  it("the same bot text to the same channel goes out once within 10 s", async () => {
    const { connectServerSync, singletonSendWsMessage } = await load();
    connectServerSync("100001", "h");
    latest().open();
    const reply = (id: string) => ({ type: "sync_message", message_id: id, channel_id: "g1", sender_id: "210000001", content: "同一句" });
    singletonSendWsMessage(reply("m1"));
    vi.advanceTimersByTime(9_999);
    singletonSendWsMessage(reply("m2"));
    singletonSendWsMessage({ ...reply("m3"), channel_id: "g2" });
    vi.advanceTimersByTime(1);
    singletonSendWsMessage(reply("m4"));
    expect(
      latest()
        .sent.filter((f) => f.type === "sync_message")
        .map((f) => f.message_id),
    ).toEqual(["m1", "m3", "m4"]);
  });
});
