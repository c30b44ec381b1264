#!/usr/bin/env node
// A mention from the composer to the agent: alice, signed in to the stand-in community service, mentions her
// local bot in a channel and presses Enter; the page shows the message and hands it to the bot's agent
// through the gateway link. A recording gateway stand-in behind the page's native bridge notes every
// request and answers at once. Per mention, in the page's own clock: Enter (the key event's time) → the
// message in the list → the page's "chat.send" call leaving for the gateway. Prints the median and the 95th
// percentile of both over all mentions (target: chat.send within 50 ms).
//   node bench/web/mention.mjs [--mentions N] [--rounds R] [--before DIR]
// --before DIR: an earlier build of the pages too, in interleaved rounds, each figure with its ratio to it.
// Needs the built pages (cd web && npm run build) and the stand-in's packages (scripts/setup).
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const { values } = parseArgs({
  options: {
    mentions: { type: "string", default: "200" },
    rounds: { type: "string", default: "4" },
    before: { type: "string" },
    // Internal: one round of this many mentions with the pages of ULMARO_WEB_DIST; prints the samples as JSON.
    child: { type: "string" },
  },
});

const MACHINE = "bench-machine-0001";
const BOT = "210000001";
const CHANNEL = "g1001";

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page, before its scripts: the time of each Enter in the composer, of the page's "chat.send" call
// to the bridge, and of each message text's arrival in the list.
const PAGE_PROBE = `(() => {
  const b = (window.__mentionBench = { enter: [], send: [], shown: new Map(), watch: null });
  window.addEventListener("keydown", (e) => { if (e.key === "Enter" && !e.shiftKey) b.enter.push(e.timeStamp); }, true);
  const wrap = () => {
    const ipc = window.__ULMARO_IPC__;
    if (!ipc || ipc.__wrapped) return;
    const invoke = ipc.invoke;
    ipc.invoke = (cmd, argsJson) => {
      if (cmd === "gateway_rpc" && argsJson.includes('"chat.send"')) b.send.push({ at: performance.now(), args: argsJson });
      return invoke(cmd, argsJson);
    };
    ipc.__wrapped = true;
  };
  wrap();
  document.addEventListener("DOMContentLoaded", wrap);
  b.watch = (text) => {
    const seen = () => document.querySelector('[data-testid="message-list"]')?.textContent.includes(text);
    if (seen()) return b.shown.set(text, performance.now());
    const mo = new MutationObserver(() => { if (seen()) { b.shown.set(text, performance.now()); mo.disconnect(); } });
    mo.observe(document.body, { subtree: true, childList: true, characterData: true });
  };
})();`;

async function oneRound(count) {
  const { launch } = await import("../../web/e2e/harness/launch.mjs");
  const { signIn, startCommunity } = await import("../../web/e2e/harness/community.mjs");
  const service = await startCommunity(["--var", `MACHINE=${MACHINE}`]);
  const requests = [];
  let app;
  try {
    app = await launch({
      native: {
        commands: {
          connect_gateway: () => "already connected",
          get_connection_state: () => "Authenticated",
          get_machine_hash: () => MACHINE,
          // The recording gateway: notes each request and answers at once.
          gateway_rpc: ({ method, params }) => {
            requests.push({ method, params });
            return { sent: true };
          },
        },
      },
      localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) },
    });
    const { page } = app;
    await page.context().addInitScript({ content: PAGE_PROBE });
    await app.open("/");
    await signIn(page, "100001");
    await page.waitForFunction(() => window.__ulmaroTest.gateway.getState() === "authenticated", null, { timeout: 60_000, polling: 100 });
    await page.waitForFunction((bot) => (localStorage.getItem("local_bot_ids") ?? "").includes(bot), BOT, { timeout: 60_000, polling: 100 });
    await page.evaluate((id) => window.__ulmaroTest.store.getState().setCurrentChannel(id), CHANNEL);
    const editor = page.getByTestId("editor");
    await editor.waitFor();

    const samples = [];
    for (let i = 0; i < count; i++) {
      const text = `今天的天气怎么样 ${process.pid}-${i}`;
      await editor.click();
      // The member column's way of adding a mention, then the question typed after it.
      await page.evaluate((bot) => window.dispatchEvent(new CustomEvent("insert-mention", { detail: { name: "小助手", id: bot } })), BOT);
      await page.keyboard.insertText(text);
      const before = await page.evaluate(() => ({ enter: window.__mentionBench.enter.length, send: window.__mentionBench.send.length }));
      await page.evaluate((t) => window.__mentionBench.watch(t), text);
      await page.keyboard.press("Enter");
      await page.waitForFunction(
        ([n, t]) => window.__mentionBench.send.length > n && window.__mentionBench.shown.has(t),
        [before.send, text],
        { timeout: 30_000, polling: "raf" },
      );
      const got = await page.evaluate(
        ([e, n, t]) => ({ enter: window.__mentionBench.enter[e], send: window.__mentionBench.send[n], shown: window.__mentionBench.shown.get(t) }),
        [before.enter, before.send, text],
      );
      if (!got.send.args.includes(text)) throw new Error(`chat.send without the message: ${got.send.args}`);
      samples.push({ shown: got.shown - got.enter, send: got.send.at - got.enter });
    }
    const sends = requests.filter((r) => r.method === "chat.send").length;
    if (sends !== count) throw new Error(`${sends} chat.send for ${count} mentions`);
    return samples;
  } finally {
    await app?.close();
    await service.stop();
  }
}

if (values.child !== undefined) {
  const samples = await oneRound(Number(values.child));
  process.stdout.write(`SAMPLES ${JSON.stringify(samples)}\n`);
  process.exit(0);
}

/** One round in a process of its own (launch.mjs reads the pages' folder when it loads). */
function round(dist, count) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env };
    if (dist) env.ULMARO_WEB_DIST = dist;
    else delete env.ULMARO_WEB_DIST;
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "--child", String(count)], { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("exit", (code) => {
      const line = out.split("\n").find((l) => l.startsWith("SAMPLES "));
      if (code !== 0 || !line) reject(new Error(`round failed (exit ${code})`));
      else resolve(JSON.parse(line.slice(8)));
    });
  });
}

const MENTIONS = Number(values.mentions);
const ROUNDS = Math.max(1, Number(values.rounds));
const perRound = Math.ceil(MENTIONS / ROUNDS);
const sides = values.before ? [["before", values.before], ["after", undefined]] : [["pages", undefined]];
const got = Object.fromEntries(sides.map(([name]) => [name, []]));
console.log(`mention bench: ${MENTIONS} mentions in ${ROUNDS} rounds${values.before ? `, the pages of ${values.before} (before) interleaved with the built pages (after)` : ""}`);
for (let r = 0; r < ROUNDS; r++) {
  // Alternating which side goes first, so that neither always meets a warmer machine.
  const order = r % 2 ? [...sides].reverse() : sides;
  for (const [name, dist] of order) {
    const samples = await round(dist, Math.min(perRound, MENTIONS - r * perRound));
    got[name].push(...samples);
    console.log(
      `  round ${r + 1} ${name.padEnd(6)} Enter -> shown median ${median(samples.map((s) => s.shown)).toFixed(1)} ms, ` +
        `Enter -> chat.send median ${median(samples.map((s) => s.send)).toFixed(1)} ms`,
    );
  }
}

const figure = (samples, key) => ({ median: median(samples.map((s) => s[key])), p95: quantile(samples.map((s) => s[key]), 0.95) });
console.log(`\n${"figure".padEnd(34)}${sides.map(([n]) => n.padStart(12)).join("")}${values.before ? "   ratio" : ""}  target`);
for (const [key, label, target] of [
  ["shown", "Enter -> message shown", null],
  ["send", "Enter -> chat.send", 50],
]) {
  for (const q of ["median", "p95"]) {
    const v = sides.map(([n]) => figure(got[n], key)[q]);
    const ours = v[v.length - 1];
    const ratio = values.before ? `${(ours / v[0]).toFixed(2)}x`.padStart(8) : "";
    const aim = target === null ? "-" : `<= ${target} ms ${ours <= target ? "(met)" : "(missed)"}`;
    console.log(`${`${label}, ${q}`.padEnd(34)}${v.map((x) => `${x.toFixed(1)} ms`.padStart(12)).join("")}${ratio}  ${aim}`);
  }
}
