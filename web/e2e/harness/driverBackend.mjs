// The page's native commands answered by the real native code: the headless driver `ulmaro-cmd --session`
// keeps the command table and the one gateway client alive, reads {"id","cmd","args"} lines and writes
// answers {"id","ok","value"|"error"} and events {"event","payload"}, one JSON a line.
//
// The driver's gateway commands use the fixed port 18789 and sweep processes by command line, so it runs
// only inside the private pid + network + mount namespace of a test body (tests/web/ns/): such a body is
// process 1 there and names itself in ULMARO_NS_BODY.
import { spawn } from "node:child_process";
import { openSync, closeSync, readFileSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const DEFAULT_CMD = resolve(here, "..", "..", "..", "build", "ulmaro-cmd");

/** Why the driver may not run here, or null inside a test body's private namespace. */
export function driverRefusal() {
  const body = process.env.ULMARO_NS_BODY;
  if (!body) return "the driver backend runs only inside a private namespace (ctest -R web_pages_driver)";
  let init = "";
  try {
    init = readFileSync("/proc/1/cmdline", "utf8");
  } catch {
    // unreadable: refused below
  }
  if (!init.split("\0").includes(body)) return `process 1 is not the namespace body ${body}`;
  return null;
}

/**
 * Starts the driver with a fresh HOME and OPENCLAW_HOME. Options: cmd (the driver; the gateway runtime is
 * looked up beside it), openclawConfig (written as the gateway home's openclaw.json before the start) and
 * deliver(name, payloadJson), which hands an event to the page and may return a promise.
 */
export async function startDriver({ cmd = process.env.ULMARO_CMD || DEFAULT_CMD, openclawConfig, deliver } = {}) {
  const refusal = driverRefusal();
  if (refusal) throw new Error(refusal);
  const root = await mkdtemp(join(tmpdir(), "ulmaro-driver-"));
  const home = join(root, "home");
  const openclawHome = join(root, "openclaw-home");
  await mkdir(join(home, ".config"), { recursive: true });
  await mkdir(join(openclawHome, ".openclaw"), { recursive: true });
  if (openclawConfig !== undefined) {
    await writeFile(join(openclawHome, ".openclaw", "openclaw.json"), JSON.stringify(openclawConfig));
  }
  const logPath = join(root, "driver.err");
  const errFd = openSync(logPath, "a");
  const env = { ...process.env, HOME: home, OPENCLAW_HOME: openclawHome, NO_COLOR: "1" };
  delete env.OPENCLAW_STANDIN_DIR;
  const child = spawn(cmd, ["--session"], { cwd: dirname(cmd), env, stdio: ["pipe", "pipe", errFd] });
  closeSync(errFd);
  const exited = new Promise((ok) => child.once("exit", (code, signal) => ok({ code, signal })));
  child.stdin.on("error", () => {}); // a driver that died is reported through the pending calls

  const calls = [];
  const pending = new Map();
  const others = [];
  let nextId = 1;
  // Events and answers reach the page in the driver's order: the window hands over an event before the
  // answer it precedes, and the link's counting relies on it.
  let chain = Promise.resolve();
  const inOrder = (step) => {
    chain = chain.then(step).catch((e) => others.push({ deliveryError: String(e) }));
  };

  createInterface({ input: child.stdout, crlfDelay: Infinity }).on("line", (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      others.push({ text: line });
      return;
    }
    if (msg && typeof msg.event === "string") {
      inOrder(() => deliver?.(msg.event, JSON.stringify(msg.payload ?? null)));
    } else if (msg && pending.has(msg.id)) {
      const settle = pending.get(msg.id);
      pending.delete(msg.id);
      const envelope = msg.ok ? { ok: true, value: msg.value ?? null } : { ok: false, error: String(msg.error) };
      inOrder(() => settle(JSON.stringify(envelope)));
    } else {
      others.push(msg);
    }
  });
  void exited.then(({ code, signal }) => {
    for (const settle of pending.values()) {
      settle(JSON.stringify({ ok: false, error: `driver exited (${signal ?? code})` }));
    }
    pending.clear();
  });

  return {
    home,
    openclawHome,
    calls,
    /** Lines that were neither events nor answers (shell effects, stray text). */
    others,
    log: () => readFileSync(logPath, "utf8"),
    /** One command; resolves to the envelope's JSON text, as the window's bridge answers. */
    invoke(name, argsJson) {
      const args = JSON.parse(argsJson);
      calls.push({ kind: "invoke", name, args });
      const id = nextId++;
      return new Promise((settle) => {
        pending.set(id, settle);
        child.stdin.write(JSON.stringify({ id, cmd: name, args }) + "\n");
      });
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const late = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(late);
      }
      await rm(root, { recursive: true, force: true });
    },
  };
}
