// The road of a message between the community service, the page's agent bridges and the gateway, for
// the road tests. Inside a test body's private namespace the page's native commands go to the real driver,
// which starts the stand-in gateway on 127.0.0.1:18789; elsewhere a small fake plays the gateway behind the
// mock bridge, answering "gateway_rpc" and delivering the scripted frames as "gateway:event".
// Either way the test sees the same things: the gateway's requests in order, per-session scripts, and the
// stand-in community service's log.
import { readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { startCommunity } from "./community.mjs";
import { driverRefusal } from "./driverBackend.mjs";
import { launch } from "./launch.mjs";
import { until } from "./wait.mjs";

export { until };

const GATEWAY = "http://127.0.0.1:18789";
const MOCK_MACHINE = "test-machine-0001";
const CONNECT_LIMIT_MS = 180_000;
const OPENCLAW_CONFIG = {
  gateway: { auth: { token: "test-gw-token" }, mode: "local" },
  models: { providers: { standin: { apiKey: "sk-test", baseUrl: "http://127.0.0.1:9/v1", models: [{ id: "m", name: "m" }] } } },
};

export const useDriver = driverRefusal() === null;

/** The fake gateway of the mock mode: requests in order, and per-session scripts played on "chat.send". */
function fakeGateway(deliver) {
  const requests = [];
  let scripts = {};
  // As the stand-in: a step with "nth" plays only on that send of its key since the scripts changed.
  const sends = new Map();
  const timers = new Map();
  // As the stand-in: with a roster, a chat.send to another agent is refused.
  let roster = null;
  let ids = 0;
  const commands = {
    connect_gateway: () => "already connected",
    get_connection_state: () => "Authenticated",
    get_machine_hash: () => MOCK_MACHINE,
    gateway_rpc: ({ method, params }) => {
      requests.push({ method, params });
      // As the native side: the request's id at once, the gateway's answer of that id as a frame after it.
      const id = `fake-${++ids}`;
      const agent = /^agent:([^:]+):/.exec(params?.sessionKey ?? "")?.[1];
      if (method === "chat.send" && roster && agent !== undefined && !roster.includes(agent)) {
        const message = `Agent "${agent}" no longer exists in configuration`;
        setTimeout(() => deliver({ type: "res", id, ok: false, error: { code: "INVALID_REQUEST", message } }), 0);
        return { id, sent: true };
      }
      setTimeout(() => deliver({ type: "res", id, ok: true, payload: {} }), 0);
      if (method === "chat.send") {
        const key = params.sessionKey;
        const nth = (sends.get(key) ?? 0) + 1;
        sends.set(key, nth);
        const steps = (scripts[key] ?? []).filter((s) => s.nth === undefined || s.nth === nth);
        timers.set(
          key,
          steps.map((s) => setTimeout(() => deliver(s.frame), s.afterMs)),
        );
      } else if (method === "chat.abort") {
        for (const t of timers.get(params.sessionKey) ?? []) clearTimeout(t);
      }
      return { id, sent: true };
    },
  };
  return {
    commands,
    mark: async () => {},
    /** The agents the gateway has (null: any). */
    setRoster: async (agents) => {
      roster = agents;
    },
    requests: async () => requests.map((r) => structuredClone(r)),
    setScripts: async (s) => {
      scripts = s;
      sends.clear();
    },
    /** Every request's frame text as the gateway would have received it. */
    rawRequests: async () => requests.map((r) => JSON.stringify(r)),
  };
}

/** The stand-in gateway started by the driver: its control file and its journal. */
function standinGateway(cmd) {
  const controlFile = join(dirname(cmd), "runtime", "openclaw", "standin.json");
  const journal = async () => {
    const res = await fetch(`${GATEWAY}/__standin/journal`);
    const out = [];
    for (const line of (await res.text()).split("\n")) {
      try {
        const rec = JSON.parse(line);
        if (rec.kind === "ws-in") out.push(rec);
      } catch {
        // a line still being written
      }
    }
    return out;
  };
  const readControl = async () => {
    try {
      return JSON.parse(await readFile(controlFile, "utf8"));
    } catch {
      return {}; // no control file yet
    }
  };
  let since = 0;
  return {
    async mark() {
      since = (await journal()).length;
    },
    async requests() {
      const out = [];
      for (const rec of (await journal()).slice(since)) {
        try {
          const f = JSON.parse(rec.raw);
          if (f?.type === "req" && f.method !== "connect") out.push({ method: f.method, params: f.params });
        } catch {
          // not JSON: nothing a page sent
        }
      }
      return out;
    },
    async setScripts(sessions) {
      const control = await readControl();
      control.chat = { ...(control.chat ?? {}), sessions };
      await writeFile(controlFile, JSON.stringify(control));
    },
    async setRoster(agents) {
      const control = await readControl();
      if (agents) control.agents = agents.map((id) => ({ id, name: id }));
      else delete control.agents;
      await writeFile(controlFile, JSON.stringify(control));
    },
    rawRequests: async () => (await journal()).slice(since).map((r) => r.raw ?? ""),
  };
}

/**
 * Starts the community stand-in and the page (driver or mock), signs alice in and waits until the link
 * is authenticated and the local bots are known. Options: clock (install the page clock before opening).
 */
export async function startRoad({ clock = false } = {}) {
  const service = await startCommunity(["--var", `MACHINE=${MOCK_MACHINE}`]);
  let app;
  let gateway;
  const deliver = (frame) => app?.emit("gateway:event", frame).catch(() => {});
  try {
    const fake = useDriver ? null : fakeGateway(deliver);
    app = await launch({
      backend: useDriver ? "driver" : "mock",
      driver: { openclawConfig: OPENCLAW_CONFIG },
      native: fake ? { commands: fake.commands } : {},
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) },
    });
    gateway = fake ?? standinGateway(process.env.ULMARO_CMD);
    let machine = MOCK_MACHINE;
    if (useDriver) {
      const answer = JSON.parse(await app.driver.invoke("get_machine_hash", "{}"));
      if (!answer.ok) throw new Error(`get_machine_hash: ${answer.error}`);
      machine = answer.value;
    }
    await service.control("reset", { vars: { MACHINE: machine } });
    if (clock) await app.page.clock.install();
    await app.open("/");
    await app.page.getByPlaceholder("请输入ID号、邮箱或手机号").fill("100001");
    await app.page.getByPlaceholder("请输入密码").fill("alice-pass-1");
    await app.page.getByRole("button", { name: "登录", exact: true }).click();
    await app.page.getByTestId("login-form").waitFor({ state: "detached" });
    await app.page.waitForFunction(() => window.__ulmaroTest.gateway.getState() === "authenticated", null, {
      timeout: CONNECT_LIMIT_MS,
      polling: 100,
    });
    await until("the local bots", () => app.page.evaluate(() => (localStorage.getItem("local_bot_ids") ?? "").includes("210000001")));
    await until("the real-time channel", async () => (await wsIn(service, "register")).length > 0);
    // The stand-in's journal outlives one test file: only what comes after this point counts.
    await gateway.mark();
  } catch (e) {
    await app?.close();
    await service.stop();
    throw e;
  }

  const road = {
    app,
    page: app.page,
    service,
    gateway,
    /** The page's store through the test hooks. */
    store: (fn, arg) => app.page.evaluate(fn, arg),
    wsIn: (type) => wsIn(service, type),
    async close() {
      await gateway.setScripts({}).catch(() => {});
      await app.close();
      await service.stop();
    },
    /** A test body whose failure carries the page console and, with the driver, its log. */
    explained: (body) => async () => {
      try {
        await body();
      } catch (e) {
        e.message += `\n--- page console ---\n${app.logs.join("\n")}`;
        if (app.driver) e.message += `\n--- driver ---\n${app.driver.log().slice(-6000)}`;
        throw e;
      }
    },
  };
  return road;
}

async function wsIn(service, type) {
  const entries = (await service.control(`log?${new URLSearchParams({ kind: "ws-in" })}`)).entries;
  return entries.map((e) => e.frame).filter((f) => type === undefined || f?.type === type);
}

/**
 * A frame of an agent's run as the gateway sends it: "delta" a "chat" event of the run's course with the
 * text so far, "final" the agent's transcript line (a "session.message" without a state).
 */
export function agentFrame(sessionKey, state, content) {
  if (state === "delta") {
    const parts = typeof content === "string" ? [{ type: "text", text: content }] : content;
    const deltaText = parts.map((p) => p.text).join("");
    return { type: "event", event: "chat", payload: { sessionKey, state, deltaText, message: { role: "assistant", content: parts } } };
  }
  return { type: "event", event: "session.message", payload: { sessionKey, message: { role: "assistant", content, stopReason: "stop" } } };
}

/** The "chat" event that ends a run: "final", "aborted", or "error" with the gateway's text. */
export function runEnd(sessionKey, state, errorMessage) {
  return { type: "event", event: "chat", payload: { sessionKey, state, ...(state === "error" ? { errorMessage } : {}) } };
}
