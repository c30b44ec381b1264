// Serves the built pages on 127.0.0.1 with the window's lookup rule and drives Debian's chromium through
// playwright-core (no downloaded browsers): its headless build under node's test runner, the full browser in the
// benches.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startDriver } from "./driverBackend.mjs";
import { createMockNative } from "./mockNative.mjs";

const here = dirname(fileURLToPath(import.meta.url));
/** The shell's drag-and-drop event name. */
export const FILE_DROP_EVENT = "window:file-drop";

export const DIST = resolve(process.env.ULMARO_WEB_DIST || join(here, "..", "..", "dist"));

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** P, P + ".html", P + "/index.html", then "/index.html"; a trailing "/" gets "index.html" first. */
async function lookup(urlPath) {
  let p = decodeURIComponent(urlPath.split("?")[0]);
  if (p.endsWith("/")) p += "index.html";
  for (const candidate of [p, `${p}.html`, `${p}/index.html`, "/index.html"]) {
    const full = normalize(join(DIST, candidate));
    if (!full.startsWith(DIST)) continue;
    if (await isFile(full)) return full;
  }
  return null;
}

export function startServer() {
  const server = createServer(async (req, res) => {
    const file = await lookup(req.url || "/");
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": MIME[extname(file)] || "application/octet-stream" });
    res.end(await readFile(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Names never resolve: a page that falls back to the built-in service address stays on this machine.
const BROWSER_ARGS = ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"];

/** The page server and a browser; close() ends both. */
async function startBrowser() {
  const server = await startServer();
  try {
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
    return {
      browser,
      baseUrl: `http://127.0.0.1:${server.address().port}`,
      async close() {
        await browser.close();
        await new Promise((ok) => server.close(ok));
      },
    };
  } catch (e) {
    server.close();
    throw e;
  }
}

// Under node's test runner one browser serves every case of a test file (starting chromium is most of a short
// case's time); each case still gets a browser context of its own, so storage, cookies, the bridge, the clock and
// the viewport never pass from one case to the next. Elsewhere (the benches) every launch starts its own
// browser and its close() ends it, so the process can exit.
const perFile = process.env.NODE_TEST_CONTEXT !== undefined || process.execArgv.includes("--test");
let shared = null;
// The tests take the headless build of the same browser: the same engine without the desktop browser's own
// processes, at about a third of the CPU a case costs. The benches keep the browser their figures were taken in.
const CHROMIUM = process.env.ULMARO_CHROMIUM || (perFile ? "/usr/lib/chromium/chromium-headless-shell" : "/usr/bin/chromium");

/** The browser for one launch, and whether that launch owns it. */
async function browserFor() {
  if (!perFile) return { ...(await startBrowser()), owned: true };
  // Chained, so cases that launch at once share one start.
  shared = (shared ?? Promise.resolve(null))
    .catch(() => null)
    .then(async (current) => {
      if (current?.browser.isConnected()) return current;
      // The first launch of the file, or the browser died under an earlier case: a new one for the cases left.
      await current?.close().catch(() => {});
      return startBrowser();
    });
  return shared;
}

if (perFile) {
  // A root hook: it runs once the file's last case and suite hook are done.
  after(async () => {
    const current = await shared?.catch(() => null);
    shared = null;
    await current?.close();
  });
}

/**
 * Opens the pages in chromium, in a browser context of their own. Options: bridge (inject the mock bridge,
 * default true), testHooks (default true), localStorage (values preset when absent), native (overrides for
 * createMockNative), viewport, and backend: "mock" (default) or "driver", where the native commands go to the
 * real driver (driverBackend.mjs, options in `driver`) unless `native.commands` names them; shell operations
 * stay with the mock either way. close() ends the context (and the driver); the browser is the test file's.
 */
export async function launch({
  bridge = true,
  testHooks = true,
  localStorage = {},
  native = {},
  viewport,
  backend = "mock",
  driver: driverOptions = {},
} = {}) {
  const mock = createMockNative(native);
  let page;
  // Before the page exists, or while it is between documents, an event has nowhere to go, as in the window; each
  // one lost so is kept here, so that a case missing an event can tell why.
  const undelivered = [];
  const driver =
    backend === "driver"
      ? await startDriver({
          ...driverOptions,
          deliver: (name, payload) =>
            page
              ? page
                  .evaluate(
                    ([n, p]) => {
                      const sink = window.__ULMARO_EVENTS__;
                      if (!sink) return false;
                      sink.emit(n, p);
                      return true;
                    },
                    [name, payload],
                  )
                  .then((reached) => reached || undelivered.push({ name, payload, why: "no event receiver in the page" }))
                  .catch((e) => undelivered.push({ name, payload, why: String(e) }))
              : undelivered.push({ name, payload, why: "no page yet" }),
        })
      : null;
  const overridden = new Set(Object.keys(native.commands ?? {}));
  const host = (call) =>
    driver && call.kind === "invoke" && !overridden.has(call.name) ? driver.invoke(call.name, call.argsJson) : mock.handle(call);

  const logs = [];
  let shell, context;
  try {
    shell = await browserFor();
    context = await shell.browser.newContext({ viewport: viewport ?? { width: 1120, height: 600 } });
    await context.exposeBinding("__ulmaroHost", (_source, call) => host(call));
    const config = JSON.stringify({ bridge, testHooks, localStorage });
    const script = (await readFile(join(here, "bridgeMock.js"), "utf8")).replace("__MOCK_CONFIG__", config);
    await context.addInitScript({ content: script });
    page = await context.newPage();
  } catch (e) {
    await context?.close().catch(() => {});
    if (shell?.owned) await shell.close().catch(() => {});
    await driver?.close();
    throw e;
  }
  page.on("console", (m) => logs.push(m.text()));
  page.on("pageerror", (e) => logs.push(`pageerror: ${e.message}`));
  const { baseUrl } = shell;

  return {
    page,
    mock,
    driver,
    /** The driver's events that reached no page: {name, payload, why}. */
    undelivered,
    logs,
    baseUrl,
    /** Opens a path and waits until the test hooks are there. */
    async open(path = "/") {
      await page.goto(baseUrl + path);
      await page.waitForSelector("#root > *");
      if (testHooks) await page.waitForFunction(() => window.__ulmaroTest !== undefined);
    },
    /** Delivers a native event the way the window does. */
    emit: (name, payload) => page.evaluate(([n, p]) => window.__ULMARO_EVENTS__.emit(n, p), [name, JSON.stringify(payload)]),
    /**
     * Drags local paths over the window and drops them, as the shell reports it; `times` drops of the same
     * paths arrive back to back in one turn of the page, as a shell that reports a drop twice sends them.
     */
    dropPaths: (paths, times = 1) =>
      page.evaluate(
        ([event, list, n]) => {
          const emit = (p) => window.__ULMARO_EVENTS__.emit(event, JSON.stringify(p));
          emit({ type: "enter", paths: list });
          emit({ type: "over", paths: list });
          for (let i = 0; i < n; i++) emit({ type: "drop", paths: list });
        },
        [FILE_DROP_EVENT, paths, times],
      ),
    async close() {
      // The file's browser may be gone already (a root hook of the file closing its app after the harness's).
      await context.close().catch(() => {});
      if (shell.owned) await shell.close();
      await driver?.close();
    },
  };
}

/** Launches with `options`, runs body(app) and closes; a failure's message carries the page console. */
export async function withApp(options, body) {
  const app = await launch(options);
  try {
    await body(app);
  } catch (e) {
    e.message += `\n--- page console ---\n${app.logs.join("\n")}`;
    throw e;
  } finally {
    await app.close();
  }
}
