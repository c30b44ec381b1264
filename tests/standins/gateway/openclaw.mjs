#!/usr/bin/env node
// A stand-in for the agent gateway, for tests only. It speaks the gateway's command line, its
// WebSocket protocol and its HTTP paths, listens on 127.0.0.1 only, and is steered by a control
// file (standin.json) and control endpoints under "/__standin/". Everything it receives goes to a
// journal (journal.jsonl) beside the control file, so tests can see exactly what was sent.
//
// Control file: in $OPENCLAW_STANDIN_DIR, else beside this script; re-read at every decision.
//
// Where it speaks for the real gateway it follows openclaw 2026.8.1 as measured: the agents.* and
// channels.status requests (closed parameter lists, file names, refusals and answer shapes), the
// refusal of an unknown method, and the refusals of a connect without or with a wrong token.
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const CONTROL_DIR = process.env.OPENCLAW_STANDIN_DIR || HERE;
const CONTROL_FILE = path.join(CONTROL_DIR, 'standin.json');
const JOURNAL_FILE = path.join(CONTROL_DIR, 'journal.jsonl');
const STATE_FILE = path.join(CONTROL_DIR, 'state.json');
const VERSION = (() => {
  try {
    const pkg = JSON.parse(fs.readFileSync(path.join(HERE, 'package.json'), 'utf8'));
    // Beside its sources the package description is the stand-in's own, not a gateway's.
    return pkg.name === 'openclaw' && typeof pkg.version === 'string' && pkg.version ? pkg.version : '0.0.0-standin';
  } catch {
    return '0.0.0-standin';
  }
})();

// ---------------------------------------------------------------- files

// The channels of the plugins loaded: a folder of plugins.load.paths whose manifest names them, trusted by
// its enabled entry (the gateway loads no plugin from a path otherwise), and those the control file adds.
function channelPlugins() {
  const out = new Set(Array.isArray(control().channelPlugins) ? control().channelPlugins : []);
  const plugins = config().plugins ?? {};
  for (const dir of Array.isArray(plugins.load?.paths) ? plugins.load.paths : []) {
    let manifest;
    try {
      manifest = JSON.parse(fs.readFileSync(path.join(String(dir), 'openclaw.plugin.json'), 'utf8'));
    } catch {
      continue;
    }
    if (plugins.entries?.[manifest?.id]?.enabled !== true) continue;
    for (const channel of Array.isArray(manifest.channels) ? manifest.channels : []) out.add(channel);
  }
  return [...out];
}

function control() {
  try {
    const c = JSON.parse(fs.readFileSync(CONTROL_FILE, 'utf8'));
    return c && typeof c === 'object' ? c : {};
  } catch {
    return {};
  }
}

function journal(kind, fields = {}) {
  const rec = { t: Date.now(), pid: process.pid, kind, ...fields };
  try {
    fs.mkdirSync(CONTROL_DIR, { recursive: true });
    fs.appendFileSync(JOURNAL_FILE, JSON.stringify(rec) + '\n');
  } catch {
    // A read-only control folder only loses the journal.
  }
}

function processFields() {
  const e = process.env;
  return {
    argv: process.argv.slice(2),
    execArgv: process.execArgv,
    cwd: process.cwd(),
    env: { HOME: e.HOME ?? null, OPENCLAW_HOME: e.OPENCLAW_HOME ?? null, PATH: e.PATH ?? null, NODE_PATH: e.NODE_PATH ?? null },
  };
}

function homeDir() {
  const oh = (process.env.OPENCLAW_HOME ?? '').trim();
  if (oh) return path.join(oh, '.openclaw');
  return path.join(process.env.HOME || '~', '.openclaw');
}

const configPath = () => path.join(homeDir(), 'openclaw.json');
let lastGoodConfig = {};
let lastConfigError = null;

// The configuration as it is now; an unparsable file keeps the last good one.
function config() {
  let text;
  try {
    text = fs.readFileSync(configPath(), 'utf8');
  } catch {
    lastGoodConfig = {};
    return lastGoodConfig;
  }
  try {
    const c = JSON.parse(text);
    lastGoodConfig = c && typeof c === 'object' && !Array.isArray(c) ? c : {};
    lastConfigError = null;
  } catch (e) {
    if (lastConfigError !== text) journal('config-error', { message: String(e.message) });
    lastConfigError = text;
  }
  return lastGoodConfig;
}

// The token a client must present, or null when any token will do (unconfigured).
function requiredToken() {
  const auth = config().gateway?.auth;
  if (!auth || typeof auth.token !== 'string' || auth.token === '') return null;
  if ((auth.mode ?? 'token') !== 'token') return null;
  return auth.token;
}

function loadState() {
  try {
    const s = JSON.parse(fs.readFileSync(STATE_FILE, 'utf8'));
    return { agents: {}, ...s };
  } catch {
    return { agents: {} };
  }
}
function saveState(s) {
  fs.mkdirSync(CONTROL_DIR, { recursive: true });
  fs.writeFileSync(STATE_FILE, JSON.stringify(s, null, 2));
}

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort()) o[k] = sortKeys(v[k]);
    return o;
  }
  return v;
}

// main first, then configured entries, agent folders and agents created over the socket.
function agentList() {
  const c = control();
  if (Array.isArray(c.agents)) return c.agents;
  const cfg = config();
  const out = new Map([['main', { id: 'main', name: 'main' }]]);
  const entries = cfg.agents?.entries;
  if (entries && typeof entries === 'object') {
    for (const [id, v] of Object.entries(entries)) {
      const name = v && typeof v.name === 'string' ? v.name : id;
      out.set(id, { id, name });
    }
  }
  try {
    for (const d of fs.readdirSync(path.join(homeDir(), 'agents'), { withFileTypes: true }))
      if (d.isDirectory() && !out.has(d.name)) out.set(d.name, { id: d.name, name: d.name });
  } catch {}
  for (const [id, a] of Object.entries(loadState().agents))
    if (!out.has(id)) out.set(id, { id, name: a.name ?? id });
  const ident = c.agentsList ?? {};
  return [...out.values()].map((a) => ({
    ...a,
    ...(ident.identityName ? { identityName: ident.identityName } : {}),
    ...(ident.identityEmoji ? { identityEmoji: ident.identityEmoji } : {}),
  }));
}

function modelOf(agentId) {
  const cfg = config();
  const own = cfg.agents?.entries?.[agentId]?.model;
  if (own && typeof own === 'object' && typeof own.primary === 'string') return own.primary;
  const d = cfg.agents?.defaults?.model;
  if (typeof d === 'string') return d;
  if (d && typeof d.primary === 'string') return d.primary;
  return null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------- command line

async function cli(argv) {
  const words = argv.join(' ');
  if (argv[0] === 'gateway' && argv[1] === 'run') return serve(argv);
  journal('cli', processFields());
  if (argv[0] === '--version') {
    process.stdout.write(VERSION + '\n');
    return 0;
  }
  if (argv[0] === 'doctor' && argv[1] === '--fix') {
    const d = control().doctor ?? {};
    process.stderr.write('standin doctor --fix\n');
    // A helper of its own that has dropped the caller's environment (only its process group still
    // ties it to the doctor), as the gateway's own children may.
    if (d.helper) {
      const { spawn } = await import('node:child_process');
      const h = spawn('sleep', ['600'], { env: { PATH: process.env.PATH }, stdio: 'ignore' });
      journal('doctor-helper', { helperPid: h.pid });
    }
    if (d.delayMs) await sleep(d.delayMs);
    // A pending promise alone lets Node exit (status 13): a timer keeps the process alive.
    if (d.hang) await new Promise(() => setInterval(() => {}, 1 << 30));
    if (d.signal) process.kill(process.pid, d.signal);
    return Number.isInteger(d.exit) ? d.exit : 0;
  }
  if (argv[0] === 'agents' && argv[1] === 'list' && argv.includes('--json')) {
    const c = control().agentsList ?? {};
    const list = agentList().map(({ id, name, identityName, identityEmoji }) => ({ id, name, identityName, identityEmoji }));
    switch (c.mode ?? 'json') {
      case 'object': process.stdout.write(JSON.stringify({ agents: list }) + '\n'); break;
      case 'mixed': process.stdout.write('[agents] loading config\n' + JSON.stringify(list) + '\n'); break;
      case 'garbage': process.stdout.write('this is not json\n'); break;
      case 'empty': break;
      case 'fail':
        process.stderr.write(String(c.stderr ?? 'agents list failed') + '\n');
        return Number.isInteger(c.exit) ? c.exit : 1;
      default: process.stdout.write(JSON.stringify(list, null, 2) + '\n');
    }
    return 0;
  }
  if (argv[0] === 'mcp' && argv[1] === 'set' && argv.length >= 4) {
    const c = control().mcpSet ?? {};
    if (c.stderr) process.stderr.write(String(c.stderr) + '\n');
    if (Number.isInteger(c.exit)) return c.exit;
    let value;
    try {
      value = JSON.parse(argv[3]);
    } catch (e) {
      process.stderr.write(`invalid JSON: ${e.message}\n`);
      return 1;
    }
    let doc = {};
    try {
      doc = JSON.parse(fs.readFileSync(configPath(), 'utf8'));
    } catch {}
    doc.mcp ??= {};
    doc.mcp.servers ??= {};
    doc.mcp.servers[argv[2]] = value;
    fs.mkdirSync(homeDir(), { recursive: true });
    fs.writeFileSync(configPath(), JSON.stringify(sortKeys(doc), null, 2) + '\n');
    process.stdout.write(`Updated MCP server ${argv[2]}\n`);
    return 0;
  }
  process.stderr.write(`unknown command: ${words}\n`);
  return 2;
}

// ---------------------------------------------------------------- serving

const sockets = new Set();
// Upgrades not answered yet, each as the function that answers it: while the control endpoint
// "upgrades" holds them, or until the start-up's "upgradeDelayMs" is over. The port listens and
// /healthz answers meanwhile, as on the real gateway, which answers an upgrade only once its plugins
// are loaded (and on a machine that is busy, many seconds after it took the connection).
const heldUpgrades = new Set();
let upgradesHeld = false;
let listenedAt = null;
function releaseUpgrades() {
  for (const answer of [...heldUpgrades]) answer();
}
let retryableSeen = 0;

function send(ws, value) {
  const raw = typeof value === 'string' ? value : JSON.stringify(value);
  journal('ws-out', { conn: ws.connId, raw });
  ws.send(raw);
}

// The files of an agent's workspace the gateway lets a client read and write.
const WORKSPACE_FILES = ['AGENTS.md', 'SOUL.md', 'IDENTITY.md', 'USER.md', 'BOOTSTRAP.md', 'MEMORY.md'];

const refusal = (message) => ({ ok: false, error: { code: 'INVALID_REQUEST', message } });

// The gateway's parameter lists are closed: a member it does not know, or a required one missing or
// empty, refuses the request. `fields` maps each name to true (a required text), false (optional)
// or 'string' (a required text that may be empty).
// The accounts channels.start started in this process: a later boot forgets them, as the gateway does.
const startedByHand = new Set();
const BREAKER_MESSAGE =
  'gateway restart-loop breaker tripped: 3 unclean boot(s) within 300000ms; suppressing channel/provider account auto-start. ' +
  "Start a channel manually with: openclaw gateway call channels.start --params '{\"channel\":\"<id>\"}'";
// The gateway's boot behind a tripped breaker leaves the channels out of its running configuration:
// WeCom then lists its "default" account only, unconfigured, and a manual start of a saved account
// finds nothing to start. A change of openclaw.json (a hot reload) brings them back, stopped. Here:
// the configuration as it was when the breaker was first seen, until the file differs from it.
let breakerBootConfig = null;
let breakerReloaded = false;
function channelsLeftOut() {
  if (control().breakerTripped !== true || breakerReloaded) return false;
  const now = JSON.stringify(config());
  if (breakerBootConfig === null) breakerBootConfig = now;
  if (now === breakerBootConfig) return true;
  breakerReloaded = true;
  return false;
}

// The channels the running gateway applied. A change of them is applied by the gateway's restart in its
// own process, once its requests in flight are done; a newer change of its own landing meanwhile (the
// tail of an agents.create) supersedes that restart, which then never happens: the gateway goes on
// running the channels it had, and writing the same bytes again changes nothing. Here: the next
// control "supersedeChannelRestarts" changes of this process are dropped that way. Behind a tripped
// breaker a change is a hot reload that stops every account of the channel and starts none.
let appliedChannels = null;
let supersededText = null;
let superseded = 0;
function runningChannels() {
  const now = JSON.stringify(config().channels ?? {});
  if (appliedChannels === null) appliedChannels = now;
  if (now === appliedChannels || now === supersededText) return JSON.parse(appliedChannels);
  const budget = control().supersedeChannelRestarts;
  if (Number.isInteger(budget) && superseded < budget) {
    superseded++;
    supersededText = now;
    process.stderr.write('config reload superseded: GatewayConfigReloadSupersededError\n');
    journal('reload-superseded', {});
    return JSON.parse(appliedChannels);
  }
  appliedChannels = now;
  supersededText = null;
  if (control().breakerTripped === true) {
    startedByHand.clear();
    journal('suppressed-hot-reload', {});
  }
  return JSON.parse(now);
}

function paramsRefusal(method, p, fields) {
  for (const k of Object.keys(p)) if (!(k in fields)) return refusal(`invalid ${method} params: at root: unexpected property '${k}'`);
  for (const [k, need] of Object.entries(fields)) {
    if (need === false) continue;
    if (typeof p[k] !== 'string' || (need === true && p[k].trim() === ''))
      return refusal(`invalid ${method} params: at root: must have required property '${k}'`);
  }
  return null;
}

// The agents the gateway has records of (its configuration, and those created over the socket):
// folders alone make none.
function recordedAgentIds() {
  const ids = new Set(['main']);
  for (const id of Object.keys(config().agents?.entries ?? {})) ids.add(agentIdOf(id));
  for (const id of Object.keys(loadState().agents)) ids.add(agentIdOf(id));
  return ids;
}

// The gateway's agent id for a name: lower case, other characters as "-", none at either end.
function agentIdOf(name) {
  const t = String(name).trim().toLowerCase();
  if (/^[a-z0-9][a-z0-9_-]{0,63}$/.test(t)) return t;
  return t.replace(/[^a-z0-9_-]+/g, '-').replace(/^-+/, '').replace(/-+$/, '').slice(0, 64);
}

function methodAnswer(ws, msg) {
  const p = msg.params && typeof msg.params === 'object' ? msg.params : {};
  const st = loadState();
  switch (msg.method) {
    case 'agents.list':
      return { ok: true, payload: { agents: agentList().map(({ id, name }) => ({ id, name })) } };
    case 'agents.create': {
      const bad = paramsRefusal('agents.create', p, { name: true, workspace: false, model: false, emoji: false, avatar: false });
      if (bad) return bad;
      const name = p.name.trim();
      const id = agentIdOf(name);
      if (!id) return refusal(`Agent name "${name}" has no valid id characters. Use at least one letter a-z or digit.`);
      if (recordedAgentIds().has(id)) return refusal(`agent "${id}" already exists`);
      const workspace = typeof p.workspace === 'string' && p.workspace.trim() ? p.workspace.trim() : path.join(homeDir(), `workspace-${id}`);
      st.agents[id] = { name, workspace };
      saveState(st);
      fs.mkdirSync(path.join(homeDir(), 'agents', id, 'agent'), { recursive: true });
      // Like the gateway, it puts its own name line into the identity file already there.
      fs.mkdirSync(workspace, { recursive: true });
      const idFile = path.join(workspace, 'IDENTITY.md');
      let lines = [];
      try {
        lines = fs.readFileSync(idFile, 'utf8').replace(/\n+$/, '').split('\n');
      } catch {}
      if (lines.length === 0 || (lines.length === 1 && lines[0] === '')) lines = ['# IDENTITY.md - Agent Identity', ''];
      const at = lines.findIndex((l) => /^\s*-\s*\**name\**\s*:/i.test(l));
      if (at >= 0) lines[at] = `- Name: ${name}`;
      else lines.splice(Math.max(lines.findIndex((l) => l.trim().startsWith('#')) + 1, 0), 0, `- Name: ${name}`);
      fs.writeFileSync(idFile, lines.join('\n').replace(/\n*$/, '\n'));
      return { ok: true, payload: { ok: true, agentId: id, name, workspace } };
    }
    case 'agents.files.set':
    case 'agents.files.get': {
      const set = msg.method === 'agents.files.set';
      const bad = paramsRefusal(msg.method, p, set ? { agentId: true, name: true, content: 'string' } : { agentId: true, name: true });
      if (bad) return bad;
      const id = agentIdOf(String(p.agentId));
      if (!id || !recordedAgentIds().has(id)) return refusal(`agent "${p.agentId}" not found`);
      const name = p.name.trim();
      if (!WORKSPACE_FILES.includes(name)) return refusal(`unsupported file "${name}"`);
      const workspace = st.agents[id]?.workspace ?? path.join(homeDir(), 'workspace', id);
      const filePath = path.join(workspace, name);
      let stat = null;
      try {
        stat = fs.lstatSync(filePath);
      } catch {}
      if (stat && !stat.isFile()) return refusal(`unsafe workspace file "${name}"`);
      if (set) {
        fs.mkdirSync(workspace, { recursive: true });
        fs.writeFileSync(filePath, p.content);
        stat = fs.lstatSync(filePath);
        const file = { name, path: filePath, missing: false, size: stat.size, updatedAtMs: Math.floor(stat.mtimeMs), content: p.content };
        return { ok: true, payload: { ok: true, agentId: id, workspace, file } };
      }
      if (!stat) return { ok: true, payload: { agentId: id, workspace, file: { name, path: filePath, missing: true, expectedAbsent: false } } };
      const content = fs.readFileSync(filePath, 'utf8');
      return { ok: true, payload: { agentId: id, workspace, file: { name, path: filePath, missing: false, size: stat.size, updatedAtMs: Math.floor(stat.mtimeMs), content } } };
    }
    case 'agents.delete':
      delete st.agents[String(p.agentId ?? '')];
      delete st.agents[agentIdOf(p.agentId ?? '')];
      saveState(st);
      return { ok: true, payload: { deleted: true } };
    case 'channels.status': {
      const bad = paramsRefusal('channels.status', p, { probe: false, timeoutMs: false, channel: false });
      if (bad) return bad;
      // Channels come from plugins; the gateway as shipped has none, WeCom included.
      const plugins = channelPlugins();
      if (p.channel !== undefined && !plugins.includes(p.channel)) return refusal(`unknown channel: ${p.channel}`);
      if (!plugins.includes('wecom')) return { ok: true, payload: { channels: {}, channelOrder: [], channelAccounts: {} } };
      if (channelsLeftOut())
        return { ok: true, payload: { channelAccounts: { wecom: [{
          accountId: 'default', name: '企业微信', enabled: true, configured: false, running: false,
          lastStartAt: null, lastStopAt: null, lastError: BREAKER_MESSAGE,
        }] } } };
      const wecom = runningChannels().wecom ?? {};
      // As the WeCom plugin reports them: ids as the gateway keys them (trimmed, lower-cased), whether the
      // account's task runs (the channel's and the account's own "enabled"), no word of a connection (its
      // task runs while it retries an unreachable server). While control "breakerTripped" holds, an
      // account nobody started by hand is stopped; once reloaded, without a word of the breaker.
      // A channel without accounts is its "default" one, unconfigured. The accounts control
      // "unloadedWecomAccounts" names (by key) are never loaded, by any start of the gateway.
      const unloaded = control().unloadedWecomAccounts ?? [];
      if (Object.keys(wecom.accounts ?? {}).length === 0)
        return { ok: true, payload: { channelAccounts: { wecom: [{
          accountId: 'default', name: null, enabled: true, configured: false, running: false,
          lastStartAt: null, lastStopAt: null, lastError: null,
        }] } } };
      const accounts = Object.entries(wecom.accounts ?? {}).filter(([id]) => !unloaded.includes(id.trim().toLowerCase())).map(([accountId, a]) => {
        const key = accountId.trim().toLowerCase();
        const suppressed = control().breakerTripped === true && !startedByHand.has(key);
        return {
          accountId: key, name: a?.name ?? null, enabled: a?.enabled !== false,
          configured: Boolean(a?.botId && a?.secret), running: wecom.enabled === true && a?.enabled !== false && !suppressed,
          lastStartAt: null, lastStopAt: null, lastError: null,
        };
      });
      return { ok: true, payload: { channelAccounts: { wecom: accounts } } };
    }
    case 'channels.start': {
      // The gateway's manual start, which its restart-loop breaker does not hold back.
      const bad = paramsRefusal('channels.start', p, { channel: true, accountId: false });
      if (bad) return bad;
      if (!channelPlugins().includes(p.channel)) return refusal(`unknown channel: ${p.channel}`);
      const key = (p.accountId ?? 'default').trim().toLowerCase();
      if (channelsLeftOut()) return { ok: true, payload: { channel: p.channel, accountId: key, started: false } };
      const wecom = runningChannels().wecom ?? {};
      const entry = Object.entries(wecom.accounts ?? {}).find(([id]) => id.trim().toLowerCase() === key)?.[1];
      startedByHand.add(key);
      const started = wecom.enabled === true && entry !== undefined && entry?.enabled !== false;
      return { ok: true, payload: { channel: p.channel, accountId: key, started } };
    }
    case 'sessions.messages.subscribe':
      return { ok: true, payload: { subscribed: true, key: p.key ?? null } };
    case 'chat.send': {
      // The gateway's chat.send runs an agent's session; a message without one (the older
      // {channelId, content}) is refused as the gateway refuses it.
      if (typeof p.sessionKey !== 'string' || p.sessionKey === '') {
        return { ok: false, error: { code: 'INVALID_REQUEST', message: 'session mutation target is unavailable', details: { code: 'SESSION_MUTATION_TARGET_REQUIRED', method: 'chat.send' } } };
      }
      // A session of an agent the gateway has no record of is refused at once, as the gateway refuses it;
      // only where the control file names the roster ("agents"), so that runs of unnamed agents still go.
      const roster = control().agents;
      const agent = /^agent:([^:]+):/.exec(p.sessionKey)?.[1];
      if (Array.isArray(roster) && agent !== undefined && !roster.some((a) => a?.id === agent))
        return { ok: false, error: { code: 'INVALID_REQUEST', message: `Agent "${agent}" no longer exists in configuration` } };
      const runId = String(p.idempotencyKey ?? crypto.randomUUID());
      chat(ws, p, runId);
      return { ok: true, payload: { runId, status: 'started' } };
    }
    case 'chat.abort': {
      const run = ws.runs.get(p.sessionKey);
      if (!run || (p.runId !== undefined && p.runId !== run.runId)) return { ok: true, payload: { ok: true, aborted: false, runIds: [] } };
      run.timers.forEach(clearTimeout);
      ws.runs.delete(p.sessionKey);
      send(ws, event('chat', { runId: run.runId, sessionKey: p.sessionKey, seq: ++run.seq, state: 'aborted', stopReason: 'rpc' }));
      return { ok: true, payload: { ok: true, aborted: true, runIds: [run.runId] } };
    }
    case 'question.resolve':
    case 'sessions.reset':
    case 'sessions.delete':
      return { ok: true, payload: { ok: true } };
    default:
      return { ok: false, error: { code: 'INVALID_REQUEST', message: `unknown method: ${msg.method}` } };
  }
}

// A chat run as gateway 2026.8.1 streams it: every transcript line (the user's own first) as a
// "session.message" without a state, assistant content as a list of text parts; the run's course as
// "chat" events, state "status" and "delta" while it works and "final", "aborted" or "error" at its end.
// Control "chat": reply (text, default "echo: " + the message), deltas (default 1), delayMs between
// frames (default 10), question (sent as "question.requested" before the answer), fail ("empty-answer"
// or true: the model answers nothing; "model-refused": the model answers HTTP 500), holdUntil (a file
// name: the run's answer or failure waits until that file exists in the control folder, so a test sees
// the run working for as long as it needs), sessions (a script of frames per session key instead of all
// this; a step with "until", a file name, waits for that file as holdUntil does).
const FAILURES = {
  'empty-answer': {
    lines: [[], []],
    lineStop: 'stop',
    aborted: true,
    error: "⚠️ Agent couldn't generate a response. Please try again.",
  },
  'model-refused': {
    lines: [[{ type: 'text', text: 'The agent run failed before producing a reply.' }]],
    lineStop: 'error',
    aborted: false,
    error: 'LLM request failed.',
  },
};
const messageSeqs = new Map();

function event(name, payload) {
  return { type: 'event', event: name, payload };
}

function chat(ws, p, runId) {
  const c = control().chat ?? {};
  const sessionKey = p.sessionKey;
  // The latest run of the session is the one chat.abort stops; an earlier one plays on.
  const run = { runId, seq: 0, timers: [] };
  ws.runs.set(sessionKey, run);
  // Each step's frame goes out afterMs after the send, in the order of their times; a step held until a
  // file exists keeps the steps after it back too, which then go out in order once it went.
  const play = (steps) => {
    const started = Date.now();
    const ordered = [...steps].sort((a, b) => a.afterMs - b.afterMs);
    const next = (i) => {
      if (i === ordered.length) {
        if (ws.runs.get(sessionKey) === run) ws.runs.delete(sessionKey);
        return;
      }
      const { afterMs, frame, until } = ordered[i];
      const go = () => {
        if (until && !fs.existsSync(path.join(CONTROL_DIR, until))) {
          run.timers = [setTimeout(go, 20)];
          return;
        }
        if (ws.readyState === 1) send(ws, frame);
        next(i + 1);
      };
      run.timers = [setTimeout(go, Math.max(0, started + afterMs - Date.now()))];
    };
    next(0);
  };
  // A script of its own for this session: each step's frame goes out afterMs after the send; a step
  // with "nth" only on that send of the key (1 = the first) since the script last changed.
  const script = c.sessions?.[sessionKey];
  if (Array.isArray(script)) {
    const tag = `${sessionKey}\n${JSON.stringify(script)}`;
    const nth = (ws.scriptSends.get(tag) ?? 0) + 1;
    ws.scriptSends.set(tag, nth);
    play(script
      .filter((step) => step && typeof step === 'object' && step.frame !== undefined && (step.nth === undefined || step.nth === nth))
      .map((step) => ({ afterMs: Number(step.afterMs) || 0, frame: step.frame, until: typeof step.until === 'string' ? step.until : undefined })));
    return;
  }
  const agentId = sessionKey.split(':')[1] ?? 'main';
  const line = (role, content, extra = {}) => {
    const messageSeq = (messageSeqs.get(sessionKey) ?? 0) + 1;
    messageSeqs.set(sessionKey, messageSeq);
    return event('session.message', {
      sessionKey, agentId, message: { role, content, timestamp: Date.now(), ...extra }, messageId: crypto.randomUUID(), messageSeq,
      ...(role === 'assistant' ? { runId } : {}),
    });
  };
  const course = (state, fields = {}) => event('chat', { runId, sessionKey, agentId, seq: ++run.seq, state, ...fields });
  const text = String(p.message ?? '');
  const frames = [line('user', text), course('status', { phase: 'preparing_context' })];
  const failure = c.fail === true ? FAILURES['empty-answer'] : FAILURES[c.fail];
  // Where the run's end begins: what comes before it shows the run working.
  let ending = frames.length;
  if (failure) {
    for (const content of failure.lines) frames.push(line('assistant', content, { stopReason: failure.lineStop }));
    if (failure.aborted) frames.push(course('aborted', { stopReason: 'stop' }));
    frames.push(event('chat', { runId, sessionKey, seq: ++run.seq, state: 'error', errorMessage: failure.error }));
  } else {
    const reply = typeof c.reply === 'string' ? c.reply : 'echo: ' + text;
    const parts = (t) => [{ type: 'text', text: t }];
    const deltas = Number.isInteger(c.deltas) ? c.deltas : 1;
    let sent = '';
    for (let i = 1; i <= deltas; i++) {
      const upTo = reply.slice(0, Math.ceil((reply.length * i) / (deltas + 1)));
      frames.push(course('delta', { deltaText: upTo.slice(sent.length), message: { role: 'assistant', content: parts(upTo) } }));
      sent = upTo;
    }
    if (c.question) frames.push(event('question.requested', c.question));
    ending = frames.length;
    frames.push(line('assistant', parts(reply), { stopReason: 'stop' }));
    frames.push(course('final', { stopReason: 'stop', message: { role: 'assistant', content: parts(reply) } }));
  }
  const delay = c.delayMs ?? 10;
  const hold = typeof c.holdUntil === 'string' ? c.holdUntil : undefined;
  play(frames.map((frame, i) => ({ afterMs: delay * (i + 1), frame, until: i === ending ? hold : undefined })));
}

// What the gateway does when a configuration change makes it restart: every client hears "shutdown",
// then the close 1012 "service restart". A request that came just before is lost ("before": never acted
// on) or acted on without an answer ("after"), "times" times (1 when not given) for each distinct
// setting. This process goes on listening.
const restartsDone = new Map();
function restartFor(ws, msg, fault) {
  const tag = `${msg.method}\n${JSON.stringify(fault)}`;
  const done = restartsDone.get(tag) ?? 0;
  if (done >= (Number.isInteger(fault.times) ? fault.times : 1)) return false;
  restartsDone.set(tag, done + 1);
  if (fault.when === 'after') methodAnswer(ws, msg);
  journal('restart', { method: msg.method, when: fault.when === 'after' ? 'after' : 'before' });
  for (const client of sockets) {
    if (!client.authenticated || client.readyState !== 1) continue;
    send(client, event('shutdown', { reason: 'config change', restartExpectedMs: 1500 }));
    client.close(1012, 'service restart');
  }
  return true;
}

async function onRequest(ws, msg) {
  const { restart, ...shaped } = control().methods?.[msg.method] ?? {};
  if (restart && typeof restart === 'object' && restartFor(ws, msg, restart)) return;
  // "restart" alone leaves the answer to the method itself.
  const override = Object.keys(shaped).length > 0 ? shaped : undefined;
  let answer;
  if (override) {
    if (override.delayMs) await sleep(override.delayMs);
    if (override.noReply) return;
    // "frame": its members go out as they are, so malformed answers ({"ok":"true"}, {"ok":false}
    // without "error") can be given.
    if (override.frame && typeof override.frame === 'object') {
      answer = override.frame;
    } else {
      answer = override.ok === false
        ? { ok: false, error: override.error ?? { code: 'UNAVAILABLE', message: 'refused by control' } }
        : { ok: true, payload: override.payload ?? {} };
    }
  } else {
    answer = methodAnswer(ws, msg);
  }
  const replies = override?.replies ?? 1;
  for (let i = 0; i < replies; i++) if (ws.readyState === 1) send(ws, { type: 'res', id: msg.id, ...answer });
}

function onHello(ws, msg) {
  const c = control();
  const id = msg && typeof msg.id !== 'undefined' ? msg.id : null;
  if (!msg || msg.type !== 'req' || msg.method !== 'connect') {
    send(ws, { type: 'res', id, ok: false, error: { code: 'INVALID_REQUEST', message: 'connect required', retryable: false } });
    ws.close(1008, 'connect required');
    return;
  }
  const want = requiredToken();
  const got = msg.params?.auth?.token;
  if (want !== null && got !== want) {
    // Without a token a local backend client has no way past device pairing; a wrong one is named.
    const missing = typeof got !== 'string' || got === '';
    const error = missing
      ? { code: 'NOT_PAIRED', message: 'device identity required', details: { code: 'DEVICE_IDENTITY_REQUIRED' } }
      : {
          code: 'INVALID_REQUEST',
          message: 'unauthorized: gateway token mismatch (provide gateway auth token)',
          details: { code: 'AUTH_TOKEN_MISMATCH', authReason: 'token_mismatch' },
        };
    send(ws, { type: 'res', id, ok: false, error });
    ws.close(1008, error.message);
    return;
  }
  let mode = c.hello ?? 'ok';
  if (mode === 'retryable') {
    const r = c.retryable ?? {};
    if (retryableSeen < (r.count ?? 1)) {
      retryableSeen++;
      send(ws, { type: 'res', id, ok: false, error: { code: 'UNAVAILABLE', message: 'gateway starting', retryable: true, retryAfterMs: r.afterMs ?? 50 } });
      ws.close(1013, 'gateway starting');
      return;
    }
    mode = 'ok';
  }
  const okFrame = () => ({
    type: 'res', id, ok: true,
    payload: { type: 'hello-ok', protocol: 3, server: { version: VERSION }, auth: { role: 'operator', scopes: msg.params?.scopes ?? [] } },
  });
  switch (mode) {
    case 'refuse':
      send(ws, { type: 'res', id, ok: false, error: { message: c.refuse?.message ?? 'refused', retryable: false } });
      return;
    case 'ok-string':
      send(ws, { type: 'res', id, ok: 'true' });
      return;
    case 'event-first':
      send(ws, { type: 'event', event: 'presence', payload: {} });
      break;
    case 'silent':
      return;
    case 'close':
      ws.close(c.closeCode ?? 1000, c.closeReason ?? '');
      return;
    case 'garbage':
      send(ws, 'not json');
      return;
    case 'binary-bad-utf8':
      journal('ws-out', { conn: ws.connId, binary: 'gP8=' });
      ws.send(Buffer.from([0x80, 0xff]), { binary: true });
      return;
  }
  ws.authenticated = true;
  send(ws, okFrame());
}

function onConnection(ws, req) {
  ws.connId = crypto.randomUUID();
  ws.authenticated = false;
  ws.runs = new Map();
  ws.scriptSends = new Map();
  sockets.add(ws);
  journal('ws-open', { conn: ws.connId, path: req.url, headers: req.headers });
  const challenge = control().challenge ?? 'send';
  const frame = { type: 'event', event: 'connect.challenge', payload: { nonce: crypto.randomUUID(), ts: Date.now() } };
  if (challenge === 'send') send(ws, frame);
  else if (challenge === 'binary') ws.send(Buffer.from(JSON.stringify(frame)), { binary: true });
  else if (challenge === 'close') ws.close(1000, '');
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      journal('ws-in', { conn: ws.connId, binary: Buffer.from(data).toString('base64') });
      return;
    }
    const raw = data.toString('utf8');
    journal('ws-in', { conn: ws.connId, raw });
    let msg;
    try {
      msg = JSON.parse(raw);
    } catch {
      if (!ws.authenticated) onHello(ws, null);
      return;
    }
    if (!ws.authenticated) onHello(ws, msg);
    else if (msg && msg.type === 'req' && typeof msg.method === 'string') onRequest(ws, msg);
  });
  ws.on('close', (code, reason) => {
    sockets.delete(ws);
    for (const run of ws.runs.values()) run.timers.forEach(clearTimeout);
    journal('ws-close', { conn: ws.connId, code, reason: reason.toString() });
  });
  ws.on('error', () => {});
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function reply(res, status, body, raw) {
  const text = raw ?? JSON.stringify(body);
  res.writeHead(status, { 'content-type': raw !== undefined ? 'text/html' : 'application/json' });
  res.end(text);
}

async function controlEndpoint(req, res, name, body) {
  let p = {};
  try {
    p = body ? JSON.parse(body) : {};
  } catch {}
  switch (name) {
    case 'push':
      for (const ws of sockets) {
        if (p.frame !== undefined) send(ws, p.frame);
        if (typeof p.text === 'string') send(ws, p.text);
        if (typeof p.binary === 'string') ws.send(Buffer.from(p.binary, 'base64'), { binary: true });
        if (p.ping) ws.ping();
      }
      return reply(res, 200, { sent: sockets.size });
    case 'close':
      for (const ws of sockets) ws.close(p.code ?? 1000, p.reason ?? '');
      return reply(res, 200, { closed: sockets.size });
    case 'drop':
      for (const ws of sockets) ws.terminate();
      return reply(res, 200, { dropped: sockets.size });
    case 'state':
      return reply(res, 200, {
        pid: process.pid,
        connections: sockets.size,
        authenticated: [...sockets].filter((w) => w.authenticated).length,
        agents: agentList().map((a) => a.id),
        tokenConfigured: requiredToken() !== null,
      });
    case 'upgrades':
      // {"hold": true}: from now on no upgrade is answered (a gateway that answers /healthz and never
      // opens a WebSocket); {"hold": false} answers those held and the ones that follow.
      upgradesHeld = p.hold === true;
      if (!upgradesHeld) releaseUpgrades();
      return reply(res, 200, { held: heldUpgrades.size });
    case 'journal':
      try {
        return reply(res, 200, undefined, fs.readFileSync(JOURNAL_FILE, 'utf8'));
      } catch {
        return reply(res, 200, undefined, '');
      }
    case 'exit':
      reply(res, 200, { exiting: true });
      return finish(0);
    default:
      return reply(res, 404, { error: { message: 'unknown control' } });
  }
}

async function onHttp(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const body = await readBody(req);
  if (url.pathname.startsWith('/__standin/')) return controlEndpoint(req, res, url.pathname.slice(11), body);
  // The liveness paths, as the real gateway answers them with or without a token (not journalled).
  if (url.pathname === '/health' || url.pathname === '/healthz') return reply(res, 200, { ok: true, status: 'live' });
  journal('http', { method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body });
  const which = url.pathname === '/v1/models' ? 'models' : url.pathname === '/v1/chat/completions' ? 'completions' : null;
  if (!which) return reply(res, 404, { error: { message: 'not found' } });
  const over = control().http?.[which];
  if (over) {
    if (over.delayMs) await sleep(over.delayMs);
    return reply(res, over.status ?? 200, over.body, over.raw);
  }
  const want = requiredToken();
  if (want !== null && req.headers.authorization !== `Bearer ${want}`)
    return reply(res, 401, { error: { message: 'Unauthorized' } });
  if (which === 'models') {
    if (req.method !== 'GET') return reply(res, 405, { error: { message: 'method not allowed' } });
    const entries = config().agents?.entries ?? {};
    const data = [{ id: 'openclaw/default', name: 'Default' }];
    for (const a of agentList()) {
      const m = { id: `openclaw/${a.id}` };
      if (typeof entries[a.id]?.name === 'string') m.name = entries[a.id].name;
      data.push(m);
    }
    for (const m of control().extraModels ?? []) data.push(m);
    return reply(res, 200, { object: 'list', data });
  }
  if (req.method !== 'POST') return reply(res, 405, { error: { message: 'method not allowed' } });
  let q;
  try {
    q = JSON.parse(body);
  } catch {
    return reply(res, 400, { error: { message: 'invalid JSON body' } });
  }
  const model = String(q?.model ?? '');
  const agentId = model.startsWith('openclaw/') ? model.slice(9) : model;
  if (agentId !== 'default' && !agentList().some((a) => a.id === agentId))
    return reply(res, 404, { error: { message: `unknown agent ${agentId}` } });
  const users = (Array.isArray(q.messages) ? q.messages : []).filter((m) => m?.role === 'user');
  const last = users.length ? users[users.length - 1].content : '';
  completions++;
  return reply(res, 200, {
    id: `chatcmpl-standin-${completions}`, object: 'chat.completion', model, x_standin_model: modelOf(agentId),
    choices: [{ index: 0, message: { role: 'assistant', content: `echo: ${typeof last === 'string' ? last : JSON.stringify(last)}` }, finish_reason: 'stop' }],
  });
}
let completions = 0;

function finish(code) {
  for (const ws of sockets) ws.close(1001, 'gateway stopping');
  // The journal's last record is the exit, after the sockets' own records.
  process.on('exit', () => journal('exit', { code }));
  setTimeout(() => process.exit(code), 50);
}

// The real gateway's schema refuses keys it does not know; the stand-in knows every key except those
// the control's "unknownKeys" names, and words the refusal as the real one does.
function unknownKeyIssues(text) {
  const unknown = new Set(control().unknownKeys ?? []);
  const issues = [];
  const walk = (value, path) => {
    if (Array.isArray(value)) value.forEach((v, i) => walk(v, `${path}[${i}]`));
    else if (value && typeof value === 'object')
      for (const [k, v] of Object.entries(value)) {
        if (unknown.has(k)) {
          const line = text.slice(0, Math.max(0, text.indexOf(JSON.stringify(k)))).split('\n').length;
          issues.push(`openclaw.json:${line} — ${path || '<root>'}: Unrecognized key: ${JSON.stringify(k)}`);
        } else walk(v, path ? `${path}.${k}` : k);
      }
  };
  if (unknown.size) walk(config(), '');
  return issues;
}

async function serve(argv) {
  journal('start', processFields());
  runningChannels();
  if (!argv.includes('--allow-unconfigured') && !config().gateway?.mode) {
    process.stderr.write('gateway not configured (pass --allow-unconfigured)\n');
    journal('exit', { code: 1 });
    return 1;
  }
  let configText = '';
  try {
    configText = fs.readFileSync(configPath(), 'utf8');
  } catch {}
  const issues = unknownKeyIssues(configText);
  if (issues.length) {
    process.stderr.write(
      `${new Date().toISOString().replace('Z', '+00:00')} Gateway failed to start: Invalid config at ${configPath()}:\n${issues.join('\n')}\n` +
        'Run "openclaw doctor --fix" to repair, then retry.\n',
    );
    journal('exit', { code: 78 });
    return 78;
  }
  const c = control();
  // A refusal the real gateway prints for what it cannot take over (its lock or state folder held, the
  // agent databases' lease), for as long as the control names one.
  if (typeof c.refuseStart === 'string') {
    process.stderr.write(`${new Date().toISOString().replace('Z', '+00:00')} Gateway failed to start: ${c.refuseStart}\n`);
    journal('exit', { code: 1 });
    return 1;
  }
  const port = Number.isInteger(c.port) ? c.port : 18789;
  const { WebSocketServer } = await import('ws');
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  const server = http.createServer((req, res) => onHttp(req, res).catch(() => reply(res, 500, { error: { message: 'internal' } })));
  server.on('upgrade', (req, socket, head) => {
    if (req.url.startsWith('/__standin/')) return socket.destroy();
    const answer = () => {
      heldUpgrades.delete(answer);
      if (!socket.destroyed) wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws, req));
    };
    const wait = listenedAt === null ? 0 : listenedAt + (Number(control().upgradeDelayMs) || 0) - Date.now();
    if (!upgradesHeld && wait <= 0) return answer();
    journal('upgrade-held', { path: req.url, untilMs: upgradesHeld ? null : wait });
    heldUpgrades.add(answer);
    socket.on('close', () => heldUpgrades.delete(answer));
    if (!upgradesHeld) setTimeout(() => !upgradesHeld && heldUpgrades.has(answer) && answer(), wait);
  });
  process.on('SIGTERM', () => {
    journal('signal', { signal: 'SIGTERM' });
    if (!control().ignoreSigterm) finish(0);
  });
  fs.watchFile(configPath(), { interval: 100 }, () => {
    config();
    runningChannels();
    journal('config-reload', {});
  });
  if (c.listenDelayMs) await sleep(c.listenDelayMs);
  return new Promise((resolve) => {
    server.on('error', (e) => {
      // As the real gateway words a port another instance (or anything else) holds.
      if (e.code === 'EADDRINUSE')
        process.stderr.write(
          `${new Date().toISOString().replace('Z', '+00:00')} Gateway failed to start: another gateway instance is already listening on ws://127.0.0.1:${port}\n` +
            'If the gateway is supervised, stop it with: openclaw gateway stop\n',
        );
      else process.stderr.write(`listen error: ${e.code ?? e.message}\n`);
      journal('exit', { code: 1 });
      resolve(1);
    });
    server.listen(port, '127.0.0.1', () => {
      listenedAt = Date.now();
      process.stdout.write(`standin gateway ${VERSION} listening on 127.0.0.1:${port} (pid ${process.pid})\n`);
      journal('listening', { port });
      if (c.exitAfterMs) setTimeout(() => finish(0), c.exitAfterMs);
    });
  });
}

const code = await cli(process.argv.slice(2));
if (code !== undefined) process.exit(code);
