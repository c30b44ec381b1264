// Self-test of the stand-in gateway. Runs on a free port in a temporary folder and stops only the
// gateway it started itself. Prints "N passed, M failed"; exit status 1 on any failure.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import WebSocket from 'ws';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-selftest-'));
const home = path.join(tmp, 'home');
const controlDir = path.join(tmp, 'control');
fs.mkdirSync(path.join(home, '.openclaw'), { recursive: true });
fs.mkdirSync(controlDir, { recursive: true });
fs.writeFileSync(path.join(home, '.openclaw', 'openclaw.json'),
  JSON.stringify({ gateway: { auth: { mode: 'token', token: 't1' } }, agents: { entries: { helper: { name: 'Helper' } } } }));

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const setControl = (c) => fs.writeFileSync(path.join(controlDir, 'standin.json'), JSON.stringify({ port, ...c }));
const env = { ...process.env, HOME: home, OPENCLAW_STANDIN_DIR: controlDir };
delete env.OPENCLAW_HOME;
const script = path.join(HERE, 'openclaw.mjs');
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function runCli(args, opts = {}) {
  return spawnSync(process.execPath, [...(opts.execArgv ?? []), script, ...args], { env, encoding: 'utf8' });
}

function journal(dir = controlDir) {
  try {
    return fs.readFileSync(path.join(dir, 'journal.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}
async function eventually(pred, what) {
  for (let i = 0; i < 200; i++) {
    const v = pred();
    if (v) return v;
    await sleep(25);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A client that collects every message and the close.
function open(at = port) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${at}/`);
    const c = { ws, messages: [], closed: null, waiters: [] };
    ws.on('message', (d, isBinary) => {
      c.messages.push(isBinary ? { binary: Buffer.from(d) } : JSON.parse(d.toString()));
      c.waiters.splice(0).forEach((w) => w());
    });
    ws.on('close', (code, reason) => {
      c.closed = { code, reason: reason.toString() };
      c.waiters.splice(0).forEach((w) => w());
    });
    ws.on('open', () => resolve(c));
    ws.on('error', reject);
  });
}
async function until(c, pred, what) {
  for (let i = 0; i < 100; i++) {
    const v = pred();
    if (v) return v;
    await new Promise((r) => { c.waiters.push(r); setTimeout(r, 50); });
  }
  throw new Error(`timed out waiting for ${what}`);
}
const connectReq = (id, token) => JSON.stringify({ type: 'req', id, method: 'connect', params: { auth: { token }, scopes: ['operator.read'] } });
async function hello(token = 't1') {
  const c = await open();
  await until(c, () => c.messages.length >= 1, 'challenge');
  c.ws.send(connectReq('c1', token));
  const h = await until(c, () => c.messages[1] ?? c.closed, 'hello');
  return { c, challenge: c.messages[0], hello: h };
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('cli --version, agents list, mcp set, doctor exit, unknown command', async () => {
  assert.equal(runCli(['--version']).stdout, '0.0.0-standin\n');
  const list = JSON.parse(runCli(['agents', 'list', '--json']).stdout);
  assert.deepEqual(list.map((a) => a.id), ['main', 'helper']);
  const m = runCli(['mcp', 'set', 'x', '{"command":"c","args":["a"]}']);
  assert.equal(m.stdout, 'Updated MCP server x\n');
  const doc = JSON.parse(fs.readFileSync(path.join(home, '.openclaw', 'openclaw.json'), 'utf8'));
  assert.deepEqual(doc.mcp.servers.x, { args: ['a'], command: 'c' });
  assert.equal(doc.gateway.auth.token, 't1');
  assert.equal(runCli(['mcp', 'set', 'x', '{bad']).status, 1);
  setControl({ doctor: { exit: 3 } });
  const d = runCli(['doctor', '--fix'], { execArgv: ['--stack-size=8192'] });
  assert.equal(d.status, 3);
  const rec = journal().filter((r) => r.kind === 'cli').at(-1);
  assert.deepEqual(rec.execArgv, ['--stack-size=8192']);
  assert.equal(runCli(['gateway', 'run']).status, 1);
  assert.equal(runCli(['nothing']).status, 2);
  setControl({});
});

let gateway;
test('gateway starts listening and answers its state', async () => {
  setControl({});
  gateway = spawn(process.execPath, [script, 'gateway', 'run', '--allow-unconfigured'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  gateway.stdout.on('data', (d) => (out += d));
  for (let i = 0; i < 200 && !out.includes('listening'); i++) await sleep(25);
  assert.match(out, new RegExp(`listening on 127.0.0.1:${port} \\(pid ${gateway.pid}\\)`));
  assert.ok(!out.includes('t1'));
  const st = await (await fetch(`${base}/__standin/state`)).json();
  assert.equal(st.pid, gateway.pid);
  assert.equal(st.tokenConfigured, true);
  const start = journal().filter((r) => r.kind === 'start').at(-1);
  assert.deepEqual(start.argv, ['gateway', 'run', '--allow-unconfigured']);
});

test('a start refuses as the real gateway words it: a port held, a key it does not know', async () => {
  const held = runCli(['gateway', 'run', '--allow-unconfigured']);
  assert.equal(held.status, 1);
  assert.match(held.stderr, new RegExp(`^\\S+\\+00:00 Gateway failed to start: another gateway instance is already listening on ws://127\\.0\\.0\\.1:${port}\\n`));
  const file = path.join(home, '.openclaw', 'openclaw.json');
  const before = fs.readFileSync(file, 'utf8');
  try {
    fs.writeFileSync(file, JSON.stringify({ models: { providers: { p: { models: [{ id: 'm', bogusKey: 1 }] } } } }, null, 2));
    setControl({ unknownKeys: ['bogusKey'] });
    const refused = runCli(['gateway', 'run', '--allow-unconfigured']);
    assert.equal(refused.status, 78);
    assert.match(refused.stderr, /Gateway failed to start: Invalid config at .*openclaw\.json:\nopenclaw\.json:8 — models\.providers\.p\.models\[0\]: Unrecognized key: "bogusKey"\nRun "openclaw doctor --fix"/);
    setControl({ refuseStart: 'gateway already running (pid 4242); lock timeout after 5000ms' });
    const locked = runCli(['gateway', 'run', '--allow-unconfigured']);
    assert.equal(locked.status, 1);
    assert.match(locked.stderr, /^\S+\+00:00 Gateway failed to start: gateway already running \(pid 4242\); lock timeout after 5000ms\n$/);
  } finally {
    fs.writeFileSync(file, before);
    setControl({});
  }
});

test('handshake accepted: challenge, hello with the request id, scopes echoed', async () => {
  const { c, challenge, hello: h } = await hello();
  assert.equal(challenge.event, 'connect.challenge');
  assert.equal(h.id, 'c1');
  assert.equal(h.ok, true);
  assert.deepEqual(h.payload.auth.scopes, ['operator.read']);
  c.ws.close();
});

test('handshake with a wrong or without a token is refused as the gateway does and closed with 1008', async () => {
  for (const [token, code, message, detail] of [
    ['wrong', 'INVALID_REQUEST', 'unauthorized: gateway token mismatch (provide gateway auth token)', 'AUTH_TOKEN_MISMATCH'],
    ['', 'NOT_PAIRED', 'device identity required', 'DEVICE_IDENTITY_REQUIRED'],
  ]) {
    const { c, hello: h } = await hello(token);
    assert.equal(h.ok, false);
    assert.deepEqual([h.error.code, h.error.message, h.error.details.code], [code, message, detail]);
    await until(c, () => c.closed, 'close');
    assert.equal(c.closed.code, 1008);
  }
});

test('handshake refused and retryable by control', async () => {
  setControl({ hello: 'refuse', refuse: { message: 'no way' } });
  let r = await hello();
  assert.deepEqual(r.hello.error, { message: 'no way', retryable: false });
  r.c.ws.close();
  setControl({ hello: 'retryable', retryable: { count: 1, afterMs: 7 } });
  r = await hello();
  assert.equal(r.hello.error.retryable, true);
  assert.equal(r.hello.error.retryAfterMs, 7);
  r = await hello();
  assert.equal(r.hello.ok, true);
  r.c.ws.close();
  setControl({});
});

test('requests get one answer with the same id; unknown methods fail; control overrides', async () => {
  setControl({ methods: { 'agents.delete': { ok: false, error: { code: 'UNAVAILABLE', message: 'applied-restart-required' } } } });
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 'r1', method: 'agents.list', params: {} }));
  c.ws.send('not json');
  c.ws.send(JSON.stringify({ type: 'req', id: 'r2', method: 'no.such', params: {} }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'r3', method: 'agents.delete', params: { agentId: 'x' } }));
  await until(c, () => c.messages.length >= 5, 'three answers');
  const [r1, r2, r3] = c.messages.slice(2);
  assert.equal(r1.id, 'r1');
  assert.deepEqual(r1.payload.agents.map((a) => a.id), ['main', 'helper']);
  assert.deepEqual([r2.id, r2.ok, r2.error.message], ['r2', false, 'unknown method: no.such']);
  assert.equal(r3.error.message, 'applied-restart-required');
  assert.ok(journal().some((r) => r.kind === 'ws-in' && r.raw === 'not json'));
  c.ws.close();
  setControl({});
});

test('a frame override is answered member for member', async () => {
  setControl({ methods: { 'agents.create': { frame: { ok: 'true' } }, 'agents.delete': { frame: { ok: false } } } });
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 'f1', method: 'agents.create', params: { name: 'x' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'f2', method: 'agents.delete', params: { agentId: 'x' } }));
  await until(c, () => c.messages.length >= 4, 'two answers');
  assert.deepEqual(c.messages.slice(2), [{ type: 'res', id: 'f1', ok: 'true' }, { type: 'res', id: 'f2', ok: false }]);
  c.ws.close();
  setControl({});
});

test('a restart on a request tells every client, closes them with 1012 and loses or acts on the request', async () => {
  setControl({ methods: { 'agents.create': { restart: { when: 'after' } }, 'agents.delete': { restart: { times: 2 } } } });
  const a = (await hello()).c;
  const b = (await hello()).c;
  a.ws.send(JSON.stringify({ type: 'req', id: 'x1', method: 'agents.create', params: { name: 'late1', workspace: path.join(tmp, 'ws-late1') } }));
  for (const c of [a, b]) {
    await until(c, () => c.closed, 'the close');
    assert.deepEqual([c.closed.code, c.closed.reason], [1012, 'service restart']);
    assert.deepEqual(c.messages.slice(2).map((m) => [m.type, m.event, m.id]), [['event', 'shutdown', undefined]]);
  }
  // Acted on before the restart: the agent exists although no answer came. Once only, then as usual.
  const c = (await hello()).c;
  const ask = async (id, method, params) => {
    c.ws.send(JSON.stringify({ type: 'req', id, method, params }));
    return until(c, () => c.messages.find((m) => m.id === id) ?? (c.closed && {}), id);
  };
  assert.ok((await ask('x2', 'agents.list', {})).payload.agents.some((x) => x.id === 'late1'));
  assert.equal((await ask('x3', 'agents.create', { name: 'late2' })).payload.agentId, 'late2');
  // "before": lost, twice here.
  assert.deepEqual(await ask('x4', 'agents.delete', { agentId: 'late2' }), {});
  assert.equal(c.closed.code, 1012);
  const d = (await hello()).c;
  d.ws.send(JSON.stringify({ type: 'req', id: 'x5', method: 'agents.delete', params: { agentId: 'late2' } }));
  await until(d, () => d.closed, 'the second restart');
  const e = (await hello()).c;
  e.ws.send(JSON.stringify({ type: 'req', id: 'x6', method: 'agents.delete', params: { agentId: 'late2' } }));
  assert.equal((await until(e, () => e.messages.find((m) => m.id === 'x6'), 'x6')).ok, true);
  // Later tests count the agents, whose folders stay after a deletion.
  e.ws.send(JSON.stringify({ type: 'req', id: 'x7', method: 'agents.delete', params: { agentId: 'late1' } }));
  assert.equal((await until(e, () => e.messages.find((m) => m.id === 'x7'), 'x7')).ok, true);
  for (const id of ['late1', 'late2']) fs.rmSync(path.join(home, '.openclaw', 'agents', id), { recursive: true });
  e.ws.close();
  assert.deepEqual(journal().filter((r) => r.kind === 'restart').map((r) => [r.method, r.when]),
    [['agents.create', 'after'], ['agents.delete', 'before'], ['agents.delete', 'before']]);
  setControl({});
});

test('agents and their workspace files as the gateway takes them', async () => {
  const { c } = await hello();
  const ask = async (id, method, params) => {
    c.ws.send(JSON.stringify({ type: 'req', id, method, params }));
    return until(c, () => c.messages.find((m) => m.id === id), id);
  };
  const ws = path.join(tmp, 'ws-bot1');
  fs.mkdirSync(ws, { recursive: true });
  fs.writeFileSync(path.join(ws, 'IDENTITY.md'), '# 身份\n- Name: 测试\n');
  let r = await ask('a1', 'agents.create', { name: 'Bot1', workspace: ws });
  assert.deepEqual(r.payload, { ok: true, agentId: 'bot1', name: 'Bot1', workspace: ws });
  // Its own name goes into the identity already there.
  assert.equal(fs.readFileSync(path.join(ws, 'IDENTITY.md'), 'utf8'), '# 身份\n- Name: Bot1\n');
  r = await ask('a2', 'agents.create', { name: 'bot1', workspace: ws });
  assert.equal(r.error.message, 'agent "bot1" already exists');
  r = await ask('a3', 'agents.create', { name: 'x', workspace: ws, identity: 'no' });
  assert.equal(r.error.message, "invalid agents.create params: at root: unexpected property 'identity'");

  const refusals = [
    ['agents.files.set', { agentId: 'bot1', name: 'identity', content: 'x' }, 'unsupported file "identity"'],
    ['agents.files.set', { agentId: 'nobody', name: 'IDENTITY.md', content: 'x' }, 'agent "nobody" not found'],
    ['agents.files.set', { agentId: 'bot1', file: 'identity', content: 'x' }, "invalid agents.files.set params: at root: unexpected property 'file'"],
    ['agents.files.get', { agentId: 'bot1', file: 'memory' }, "invalid agents.files.get params: at root: unexpected property 'file'"],
  ];
  let n = 0;
  for (const [method, params, message] of refusals) {
    r = await ask(`f${++n}`, method, params);
    assert.deepEqual([r.ok, r.error.code, r.error.message], [false, 'INVALID_REQUEST', message]);
  }
  r = await ask('s1', 'agents.files.set', { agentId: 'Bot1', name: 'IDENTITY.md', content: '# 身份\n' });
  assert.equal(r.payload.file.content, '# 身份\n');
  assert.equal(fs.readFileSync(path.join(ws, 'IDENTITY.md'), 'utf8'), '# 身份\n');
  r = await ask('g1', 'agents.files.get', { agentId: 'bot1', name: 'IDENTITY.md' });
  assert.deepEqual([r.payload.file.content, r.payload.file.missing], ['# 身份\n', false]);
  r = await ask('g2', 'agents.files.get', { agentId: 'bot1', name: 'MEMORY.md' });
  assert.deepEqual([r.payload.file.missing, r.payload.file.content], [true, undefined]);
  await ask('d1', 'agents.delete', { agentId: 'bot1' });
  fs.rmSync(path.join(home, '.openclaw', 'agents', 'bot1'), { recursive: true });
  c.ws.close();
});

test('channels: no WeCom channel unless its plugin is there; channels.list is no method; channels.start past the breaker', async () => {
  const { c } = await hello();
  const ask = async (id, method, params) => {
    c.ws.send(JSON.stringify({ type: 'req', id, method, params }));
    return until(c, () => c.messages.find((m) => m.id === id), id);
  };
  let r = await ask('w1', 'channels.status', { channel: 'wecom' });
  assert.deepEqual([r.ok, r.error.message], [false, 'unknown channel: wecom']);
  r = await ask('w2', 'channels.status', {});
  assert.deepEqual(r.payload.channelOrder, []);
  r = await ask('w3', 'channels.list', {});
  assert.equal(r.error.message, 'unknown method: channels.list');
  setControl({ channelPlugins: ['wecom'] });
  r = await ask('w4', 'channels.status', { channel: 'wecom' });
  // A channel without accounts is its "default" one, unconfigured.
  assert.deepEqual(r.payload, { channelAccounts: { wecom: [{
    accountId: 'default', name: null, enabled: true, configured: false, running: false, lastStartAt: null, lastStopAt: null, lastError: null,
  }] } });
  setControl({});

  // The plugin from a folder of its own, loaded only once trusted; ids reported lower-cased, no connection word.
  const file = path.join(home, '.openclaw', 'openclaw.json');
  const before = fs.readFileSync(file, 'utf8');
  const dir = path.join(tmp, 'plugins', 'wecom-openclaw-plugin');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'openclaw.plugin.json'), JSON.stringify({ id: 'wecom-openclaw-plugin', channels: ['wecom'] }));
  const withPlugin = (enabled) => fs.writeFileSync(file, JSON.stringify({
    ...JSON.parse(before),
    channels: { wecom: { enabled: true, accounts: {
      Ops: { name: '运维', botId: 'b', secret: 's' }, gone: { name: '旧', botId: 'b', secret: 's', enabled: false },
    } } },
    plugins: { load: { paths: [dir] }, entries: { 'wecom-openclaw-plugin': { enabled } } },
  }));
  withPlugin(false);
  r = await ask('w5', 'channels.status', { channel: 'wecom' });
  assert.equal(r.error.message, 'unknown channel: wecom');
  withPlugin(true);
  r = await ask('w6', 'channels.status', { channel: 'wecom' });
  // A deleted account's entry stays, switched off: listed, not running.
  assert.deepEqual(r.payload.channelAccounts.wecom, [{
    accountId: 'ops', name: '运维', enabled: true, configured: true, running: true, lastStartAt: null, lastStopAt: null, lastError: null,
  }, {
    accountId: 'gone', name: '旧', enabled: false, configured: true, running: false, lastStartAt: null, lastStopAt: null, lastError: null,
  }]);

  // A tripped restart-loop breaker's boot leaves the channels out: the "default" account only, and a
  // manual start of a saved one starts nothing. A change of the file brings them back, stopped, and
  // then channels.start starts one by hand.
  setControl({ breakerTripped: true });
  r = await ask('w7', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => [a.accountId, a.configured, a.running, /restart-loop breaker/.test(a.lastError ?? '')]),
    [['default', false, false, true]]);
  r = await ask('w7a', 'channels.start', { channel: 'wecom', accountId: 'Ops' });
  assert.deepEqual(r.payload, { channel: 'wecom', accountId: 'ops', started: false });
  const reloaded = JSON.parse(fs.readFileSync(file, 'utf8'));
  reloaded.channels.wecom.accounts.Ops.enabled = true;
  fs.writeFileSync(file, JSON.stringify(reloaded));
  r = await ask('w7b', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => [a.accountId, a.running, a.lastError]),
    [['ops', false, null], ['gone', false, null]]);
  r = await ask('w8', 'channels.start', { channel: 'wecom', accountId: 'Ops' });
  assert.deepEqual(r.payload, { channel: 'wecom', accountId: 'ops', started: true });
  r = await ask('w9', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => [a.accountId, a.running, a.lastError]),
    [['ops', true, null], ['gone', false, null]]);
  r = await ask('w10', 'channels.start', { channel: 'wecom', accountId: 'gone' });
  assert.equal(r.payload.started, false);
  for (const [id, params, message] of [
    ['w11', { channel: 'slack' }, 'unknown channel: slack'],
    ['w12', { channel: 'wecom', accountId: 'ops', force: true }, "invalid channels.start params: at root: unexpected property 'force'"],
    ['w13', {}, "invalid channels.start params: at root: must have required property 'channel'"],
  ]) {
    r = await ask(id, 'channels.start', params);
    assert.deepEqual([r.ok, r.error.message], [false, message]);
  }
  // Behind the breaker a change of the channel is a hot reload that stops every account, with no error.
  const next = JSON.parse(fs.readFileSync(file, 'utf8'));
  next.channels.wecom.accounts.second = { name: '二', botId: 'b2', secret: 's2' };
  fs.writeFileSync(file, JSON.stringify(next));
  r = await ask('w14', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => [a.accountId, a.running, a.lastError]),
    [['ops', false, null], ['gone', false, null], ['second', false, null]]);

  // A channel change whose restart a newer change of the gateway's own supersedes is never applied,
  // the same bytes written again neither; a later change is.
  setControl({ supersedeChannelRestarts: 1 });
  next.channels.wecom.accounts.late = { name: '迟', botId: 'b3', secret: 's3' };
  fs.writeFileSync(file, JSON.stringify(next));
  r = await ask('w15', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => a.accountId), ['ops', 'gone', 'second']);
  fs.writeFileSync(file, JSON.stringify(next));
  r = await ask('w16', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => a.accountId), ['ops', 'gone', 'second']);
  next.channels.wecom.accounts.late.name = '迟到';
  fs.writeFileSync(file, JSON.stringify(next));
  r = await ask('w17', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => [a.accountId, a.running]),
    [['ops', true], ['gone', false], ['second', true], ['late', true]]);
  // An account the gateway never loads, whatever its configuration says.
  setControl({ unloadedWecomAccounts: ['late'] });
  r = await ask('w18', 'channels.status', { channel: 'wecom' });
  assert.deepEqual(r.payload.channelAccounts.wecom.map((a) => a.accountId), ['ops', 'gone', 'second']);
  setControl({});
  fs.writeFileSync(file, before);
  c.ws.close();
});

// The events of one session, each as [event, role or state, text], in order.
const course = (c, key) => c.messages
  .filter((m) => m.type === 'event' && m.payload?.sessionKey === key)
  .map((m) => {
    const content = m.payload.message?.content;
    const text = typeof content === 'string' ? content : Array.isArray(content) ? content.map((p) => p.text).join('') : undefined;
    if (m.event === 'session.message') return [m.event, m.payload.message.role, text];
    return [m.event, m.payload.state, m.payload.state === 'error' ? m.payload.errorMessage : text];
  });

test('chat.send streams a run as the gateway does: transcript lines without state, the course in chat events', async () => {
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 's1', method: 'chat.send', params: { sessionKey: 'agent:helper:channel-g1', message: 'hi', idempotencyKey: 'run1' } }));
  await until(c, () => c.messages.find((m) => m.event === 'chat' && m.payload.state === 'final'), 'final');
  assert.deepEqual(c.messages.find((m) => m.id === 's1').payload, { runId: 'run1', status: 'started' });
  assert.deepEqual(course(c, 'agent:helper:channel-g1'), [
    ['session.message', 'user', 'hi'],
    ['chat', 'status', undefined],
    ['chat', 'delta', 'echo'],
    ['session.message', 'assistant', 'echo: hi'],
    ['chat', 'final', 'echo: hi'],
  ]);
  const lines = c.messages.filter((m) => m.event === 'session.message');
  assert.ok(lines.every((m) => !('state' in m.payload)), 'a transcript line with a state');
  assert.equal(lines[1].payload.runId, 'run1');
  assert.ok(c.messages.filter((m) => m.event === 'chat').every((m) => m.payload.runId === 'run1'), 'run ids');
  c.ws.close();
});

test('a failed run ends as the gateway ends one, for an empty model answer and for a refused model call', async () => {
  const cases = [
    [true, [
      ['session.message', 'user', 'hi'],
      ['chat', 'status', undefined],
      ['session.message', 'assistant', ''],
      ['session.message', 'assistant', ''],
      ['chat', 'aborted', undefined],
      ['chat', 'error', "⚠️ Agent couldn't generate a response. Please try again."],
    ]],
    ['model-refused', [
      ['session.message', 'user', 'hi'],
      ['chat', 'status', undefined],
      ['session.message', 'assistant', 'The agent run failed before producing a reply.'],
      ['chat', 'error', 'LLM request failed.'],
    ]],
  ];
  for (const [fail, expected] of cases) {
    setControl({ chat: { fail } });
    const { c } = await hello();
    c.ws.send(JSON.stringify({ type: 'req', id: 'f1', method: 'chat.send', params: { sessionKey: 'k', message: 'hi', idempotencyKey: 'run2' } }));
    await until(c, () => c.messages.find((m) => m.event === 'chat' && m.payload.state === 'error'), `the error (${fail})`);
    assert.deepEqual(course(c, 'k'), expected, String(fail));
    c.ws.close();
  }
  setControl({});
});

test('chat.abort ends the running run with an aborted event; the old chat.send form and channels.list are refused', async () => {
  setControl({ chat: { delayMs: 200 } });
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 'a1', method: 'chat.send', params: { sessionKey: 'k3', message: 'hi', idempotencyKey: 'run3' } }));
  await until(c, () => c.messages.some((m) => m.id === 'a1'), 'the send answer');
  c.ws.send(JSON.stringify({ type: 'req', id: 'a2', method: 'chat.abort', params: { sessionKey: 'k3' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'a3', method: 'chat.abort', params: { sessionKey: 'k3' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'a4', method: 'chat.send', params: { channelId: 'g1', content: 'hi' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'a5', method: 'channels.list', params: {} }));
  await until(c, () => c.messages.some((m) => m.id === 'a5'), 'the last answer');
  await sleep(500);
  assert.deepEqual(course(c, 'k3'), [['chat', 'aborted', undefined]]);
  const answer = (id) => { const { type, id: _id, ...rest } = c.messages.find((m) => m.id === id); return rest; };
  assert.deepEqual(answer('a2'), { ok: true, payload: { ok: true, aborted: true, runIds: ['run3'] } });
  assert.deepEqual(answer('a3'), { ok: true, payload: { ok: true, aborted: false, runIds: [] } });
  assert.deepEqual(answer('a4'), { ok: false, error: { code: 'INVALID_REQUEST', message: 'session mutation target is unavailable', details: { code: 'SESSION_MUTATION_TARGET_REQUIRED', method: 'chat.send' } } });
  assert.deepEqual(answer('a5'), { ok: false, error: { code: 'INVALID_REQUEST', message: 'unknown method: channels.list' } });
  c.ws.close();
  setControl({});
});

test('with a roster, a chat.send to an agent outside it is refused at once and starts no run', async () => {
  setControl({ agents: [{ id: 'main', name: 'main' }, { id: 'helper', name: 'helper' }], chat: { delayMs: 10 } });
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 'g1', method: 'chat.send', params: { sessionKey: 'agent:analyst:channel-g1', message: 'hi', idempotencyKey: 'run-g1' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'g2', method: 'chat.send', params: { sessionKey: 'agent:helper:channel-g1', message: 'hi', idempotencyKey: 'run-g2' } }));
  await until(c, () => course(c, 'agent:helper:channel-g1').some(([, state]) => state === 'final'), 'the helper run');
  const answer = (id) => { const { type, id: _id, ...rest } = c.messages.find((m) => m.id === id); return rest; };
  assert.deepEqual(answer('g1'), { ok: false, error: { code: 'INVALID_REQUEST', message: 'Agent "analyst" no longer exists in configuration' } });
  assert.equal(answer('g2').ok, true);
  assert.deepEqual(course(c, 'agent:analyst:channel-g1'), []);
  c.ws.close();
  setControl({});
});

test('a session script replaces the echo for its key only, and chat.abort stops it', async () => {
  const frame = (key, text) => ({ type: 'event', event: 'session.message', payload: { sessionKey: key, state: 'final', message: { role: 'assistant', content: text } } });
  setControl({ chat: { sessions: { scripted: [{ afterMs: 10, frame: frame('scripted', 'one') }, { afterMs: 400, frame: frame('scripted', 'late') }] } } });
  const { c } = await hello();
  c.ws.send(JSON.stringify({ type: 'req', id: 'p1', method: 'chat.send', params: { sessionKey: 'scripted', message: 'hi', idempotencyKey: 'r1' } }));
  c.ws.send(JSON.stringify({ type: 'req', id: 'p2', method: 'chat.send', params: { sessionKey: 'other', message: 'hi', idempotencyKey: 'r2' } }));
  await until(c, () => c.messages.some((m) => m.payload?.message?.content === 'one'), 'the first scripted frame');
  c.ws.send(JSON.stringify({ type: 'req', id: 'p3', method: 'chat.abort', params: { sessionKey: 'scripted' } }));
  await until(c, () => c.messages.some((m) => m.event === 'chat' && m.payload.sessionKey === 'other' && m.payload.state === 'final'), 'the echo of the other key');
  await until(c, () => c.messages.some((m) => m.id === 'p3'), 'the abort answer');
  await sleep(600);
  assert.ok(!c.messages.some((m) => m.payload?.message?.content === 'late'), 'aborted step went out');
  assert.ok(!c.messages.some((m) => m.payload?.sessionKey === 'scripted' && m.payload?.state === 'delta'), 'echo deltas for a scripted key');
  c.ws.close();
  setControl({});
});

test('a script step with nth plays only on that send of its key', async () => {
  const frame = (text) => ({ type: 'event', event: 'session.message', payload: { sessionKey: 'k2', state: 'final', message: { role: 'assistant', content: text } } });
  setControl({ chat: { sessions: { k2: [{ afterMs: 5, nth: 1, frame: frame('first') }, { afterMs: 5, nth: 2, frame: frame('second') }] } } });
  const { c } = await hello();
  const texts = () => c.messages.filter((m) => m.payload?.sessionKey === 'k2').map((m) => m.payload.message.content);
  for (const id of ['n1', 'n2', 'n3']) {
    c.ws.send(JSON.stringify({ type: 'req', id, method: 'chat.send', params: { sessionKey: 'k2', message: 'hi', idempotencyKey: id } }));
    await until(c, () => c.messages.some((m) => m.id === id), `answer ${id}`);
    await sleep(100);
  }
  assert.deepEqual(texts(), ['first', 'second']);
  c.ws.close();
  setControl({});
});

// A test photographs a run while it works: the run's end (and a script's held step with every step after
// it) waits until the test makes the file it names. A frame due later on another session has come while
// the held ones have not.
test('holdUntil and a step\'s until hold a run\'s end until their file exists', async () => {
  const frame = (key, text) => ({ type: 'event', event: 'session.message', payload: { sessionKey: key, message: { role: 'assistant', content: text } } });
  const released = (name) => fs.writeFileSync(path.join(controlDir, name), '');
  for (const [fail, working, ended] of [
    [false, [['session.message', 'user', 'hi'], ['chat', 'status', undefined], ['chat', 'delta', 'echo']],
      [['session.message', 'assistant', 'echo: hi'], ['chat', 'final', 'echo: hi']]],
    [true, [['session.message', 'user', 'hi'], ['chat', 'status', undefined]],
      [['session.message', 'assistant', ''], ['session.message', 'assistant', ''], ['chat', 'aborted', undefined],
        ['chat', 'error', "⚠️ Agent couldn't generate a response. Please try again."]]],
  ]) {
    const hold = `answer-${fail}`;
    setControl({ chat: { fail, holdUntil: hold, sessions: {
      scripted: [{ afterMs: 5, frame: frame('scripted', 'one') }, { afterMs: 10, until: `step-${fail}`, frame: frame('scripted', 'two') },
        { afterMs: 15, frame: frame('scripted', 'three') }],
      probe: [{ afterMs: 300, frame: frame('probe', 'later') }],
    } } });
    const { c } = await hello();
    for (const key of ['k', 'scripted', 'probe'])
      c.ws.send(JSON.stringify({ type: 'req', id: key, method: 'chat.send', params: { sessionKey: key, message: 'hi', idempotencyKey: key } }));
    await until(c, () => course(c, 'probe').length > 0, 'the later frame of another session');
    assert.deepEqual(course(c, 'k'), working, 'before the release');
    assert.deepEqual(course(c, 'scripted').map(([, , text]) => text), ['one']);
    released(`step-${fail}`);
    await until(c, () => course(c, 'scripted').length === 3, 'the released script');
    assert.deepEqual(course(c, 'scripted').map(([, , text]) => text), ['one', 'two', 'three']);
    assert.deepEqual(course(c, 'k'), working, 'released by the other file');
    released(hold);
    await until(c, () => course(c, 'k').length === working.length + ended.length, 'the released end');
    assert.deepEqual(course(c, 'k'), [...working, ...ended]);
    c.ws.close();
  }
  setControl({});
});

test('push, close and drop through the control endpoints', async () => {
  let { c } = await hello();
  await fetch(`${base}/__standin/push`, { method: 'POST', body: JSON.stringify({ frame: { type: 'event', event: 'health', payload: { n: 1 } } }) });
  const pushed = await until(c, () => c.messages.find((m) => m.event === 'health'), 'push');
  assert.deepEqual(pushed.payload, { n: 1 });
  await fetch(`${base}/__standin/close`, { method: 'POST', body: JSON.stringify({ code: 4000, reason: 'bye' }) });
  await until(c, () => c.closed, 'close');
  assert.deepEqual(c.closed, { code: 4000, reason: 'bye' });
  ({ c } = await hello());
  await fetch(`${base}/__standin/drop`, { method: 'POST' });
  await until(c, () => c.closed, 'drop');
  assert.equal(c.closed.code, 1006);
});

test('upgrades wait while the control holds them and until the start-up delay is over; /healthz answers meanwhile', async () => {
  const hold = (on) => fetch(`${base}/__standin/upgrades`, { method: 'POST', body: JSON.stringify({ hold: on }) });
  await hold(true);
  let opened = false;
  const pending = open().then((c) => ((opened = true), c));
  await eventually(() => journal().some((r) => r.kind === 'upgrade-held' && r.untilMs === null), 'the held upgrade');
  assert.equal((await fetch(`${base}/healthz`)).status, 200);
  assert.ok(!opened);
  await hold(false);
  const c = await pending;
  await until(c, () => c.messages[0]?.event === 'connect.challenge', 'the challenge');
  c.ws.close();

  // A gateway just started holds its upgrades for the delay counted from its listening (long enough
  // here to be seen held whatever the machine's pace; then answered through the control).
  const dir = path.join(tmp, 'control-late');
  fs.mkdirSync(dir, { recursive: true });
  const late = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  fs.writeFileSync(path.join(dir, 'standin.json'), JSON.stringify({ port: late, upgradeDelayMs: 600000 }));
  const second = spawn(process.execPath, [script, 'gateway', 'run', '--allow-unconfigured'], {
    env: { ...env, OPENCLAW_STANDIN_DIR: dir },
    stdio: 'ignore',
  });
  try {
    await eventually(() => journal(dir).some((r) => r.kind === 'listening'), 'the second gateway listening');
    let lateOpened = false;
    const latePending = open(late).then((c2) => ((lateOpened = true), c2));
    const held = await eventually(() => journal(dir).find((r) => r.kind === 'upgrade-held'), 'the late upgrade held');
    assert.ok(held.untilMs > 0);
    assert.equal((await fetch(`http://127.0.0.1:${late}/healthz`)).status, 200);
    assert.ok(!lateOpened);
    await fetch(`http://127.0.0.1:${late}/__standin/upgrades`, { method: 'POST', body: JSON.stringify({ hold: false }) });
    const c2 = await latePending;
    await until(c2, () => c2.messages[0]?.event === 'connect.challenge', 'the late challenge');
    c2.ws.close();
  } finally {
    const exited = new Promise((r) => second.on('exit', r));
    second.kill('SIGTERM');
    await exited;
  }
});

test('HTTP models and chat completions with the bearer token', async () => {
  const auth = { Authorization: 'Bearer t1' };
  const models = await (await fetch(`${base}/v1/models`, { headers: auth })).json();
  assert.deepEqual(models.data.map((m) => m.id), ['openclaw/default', 'openclaw/main', 'openclaw/helper']);
  assert.equal(models.data[2].name, 'Helper');
  assert.equal((await fetch(`${base}/v1/models`, { headers: { Authorization: 'Bearer x' } })).status, 401);
  const body = JSON.stringify({ model: 'openclaw/main', messages: [{ role: 'user', content: 'hi' }] });
  const chat = await (await fetch(`${base}/v1/chat/completions`, { method: 'POST', headers: auth, body })).json();
  assert.equal(chat.choices[0].message.content, 'echo: hi');
  const unknown = JSON.stringify({ model: 'openclaw/nobody', messages: [] });
  assert.equal((await fetch(`${base}/v1/chat/completions`, { method: 'POST', headers: auth, body: unknown })).status, 404);
  assert.equal((await fetch(`${base}/v1/other`, { headers: auth })).status, 404);
});

test('SIGTERM closes the sockets with 1001 and exits 0', async () => {
  const { c } = await hello();
  const exited = new Promise((r) => gateway.on('exit', (code) => r(code)));
  gateway.kill('SIGTERM');
  await until(c, () => c.closed, 'close');
  assert.equal(c.closed.code, 1001);
  assert.equal(await exited, 0);
  assert.equal(journal().at(-1).kind, 'exit');
  gateway = null;
});

let passed = 0, failed = 0;
for (const t of tests) {
  try {
    await t.fn();
    passed++;
    console.log(`ok - ${t.name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL - ${t.name}: ${e.stack ?? e}`);
  }
}
if (gateway) gateway.kill('SIGKILL');
fs.rmSync(tmp, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
