// The stand-in community service: one HTTP server on 127.0.0.1 carrying the REST routes, the
// WebSocket "/ws", the static media paths and the test-only control API under "/_control/".
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { buildState } from './state.mjs';
import { routes } from './routes.mjs';
import { control } from './control.mjs';
import { onFrame } from './ws.mjs';
import { HttpError } from './errors.mjs';
import { DEFAULT_CONFIG } from './config.mjs';

export { HttpError };

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Max-Age': '600',
};

// A 1 x 1 transparent PNG, served for media paths the fixture names but holds no bytes for.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');


function compileRoutes(table) {
  return table.map(([method, pattern, handler]) => {
    const parts = pattern.split('/').filter(Boolean);
    return { method, parts, handler, pattern };
  });
}

function matchRoute(compiled, method, pathname) {
  const segs = pathname.split('/').filter(Boolean);
  let pathMatched = false;
  for (const r of compiled) {
    if (r.parts.length !== segs.length) continue;
    const params = {};
    let ok = true;
    for (let i = 0; i < segs.length && ok; i++) {
      const p = r.parts[i];
      if (p.startsWith(':')) {
        try { params[p.slice(1)] = decodeURIComponent(segs[i]); } catch { params[p.slice(1)] = segs[i]; }
      } else if (p !== segs[i]) ok = false;
    }
    if (!ok) continue;
    pathMatched = true;
    if (r.method === method) return { route: r, params };
  }
  return pathMatched ? { methodMismatch: true } : null;
}

export function createService({ fixture = 'basic', vars = {}, verbose = false } = {}) {
  const compiled = compileRoutes(routes);
  const svc = {
    base: '',
    vars: { ...vars },
    fixture,
    config: { ...DEFAULT_CONFIG },
    log: [],
    seq: 0,
    waiters: new Set(),
    faults: [],
    faultSeq: 0,
    sockets: new Set(),
    timers: new Set(),
    HttpError,
  };
  svc.state = buildState(fixture, svc.vars);

  // ---- log and waiting -------------------------------------------------------------------------
  svc.record = (entry) => {
    const e = { seq: ++svc.seq, t: Date.now(), ...entry };
    svc.log.push(e);
    for (const w of [...svc.waiters]) if (w.test(e)) w.resolve(e);
    return e;
  };

  // ---- ids and sessions ------------------------------------------------------------------------
  svc.newToken = () => randomBytes(24).toString('hex');
  svc.newMessageId = () => {
    // 13-digit milliseconds and a 3-digit counter: never equal to a client's 10+6-digit id.
    svc.state.msgCounter = (svc.state.msgCounter + 1) % 1000;
    return `${Date.now()}${String(svc.state.msgCounter).padStart(3, '0')}`;
  };
  svc.openSession = (userId, info = {}) => {
    const token = svc.newToken();
    const id = `s${svc.state.nextSeq()}`;
    const now = new Date().toISOString();
    svc.state.sessions.set(token, {
      id, user_id: userId, machine_hash: info.machine_hash || '', os: info.os || info.device_os || '',
      device_name: info.device_name || '', created_at: now, last_active: now,
    });
    return token;
  };

  // ---- rooms and audience ----------------------------------------------------------------------
  svc.room = (id) => svc.state.channels.get(id) || svc.state.conversations.get(id) || null;
  svc.isBot = (id) => svc.state.bots.has(id);
  svc.audience = (room) => {
    const users = new Set();
    for (const m of room.members) {
      const bot = svc.state.bots.get(m);
      if (bot) users.add(bot.owner);
      else users.add(m);
    }
    return users;
  };
  svc.socketsOf = (userIds) => [...svc.sockets].filter((c) => c.user_id && userIds.has(c.user_id));

  svc.send = (client, frame) => {
    if (client.ws.readyState !== 1) return false;
    const text = typeof frame === 'string' ? frame : JSON.stringify(frame);
    client.ws.send(text);
    svc.record({ kind: 'ws-out', user_id: client.user_id, frame: typeof frame === 'string' ? text : frame });
    return true;
  };
  svc.sendToUsers = (userIds, frame, exclude) => {
    let n = 0;
    for (const c of svc.socketsOf(userIds)) if (c !== exclude && svc.send(c, frame)) n++;
    return n;
  };

  // ---- messages --------------------------------------------------------------------------------
  svc.chatFrame = (m) => {
    const asList = (v) => (svc.config.lists_as_json_text ? JSON.stringify(v || []) : (v || []));
    const frame = {
      type: 'new_message', message_id: m.id, channel_id: m.channel_id, sender_id: m.sender_id,
      sender_name: m.sender_name, sender_avatar: m.sender_avatar, sender_type: m.sender_type,
      content: m.content, timestamp: m.timestamp,
    };
    if (m.sender_type !== 'bot' && svc.state.users.has(m.sender_id)) frame.user_xp = svc.state.users.get(m.sender_id).exp;
    frame.mentioned_ids = asList(m.mentioned_ids);
    frame.mentions = asList(m.mentions);
    return frame;
  };

  // Stores a message in its room and fans it out to the room's audience. `fromSocket` is the
  // socket that sent it (sync_message), which gets it back unless echo_to_sender is off.
  svc.postMessage = (roomId, fields, { fromSocket = null, posterId = null } = {}) => {
    const room = svc.room(roomId);
    if (!room) throw new HttpError(404, '频道不存在');
    const senderUser = svc.state.users.get(fields.sender_id);
    const senderBot = svc.state.bots.get(fields.sender_id);
    const m = {
      id: fields.id || svc.newMessageId(),
      channel_id: roomId,
      sender_id: fields.sender_id,
      sender_name: fields.sender_name || senderUser?.username || senderBot?.name || '',
      sender_avatar: fields.sender_avatar ?? senderUser?.avatar ?? senderBot?.avatar_url ?? '',
      sender_type: fields.sender_type || (senderBot ? 'bot' : 'user'),
      content: fields.content,
      timestamp: Number(fields.timestamp) || Date.now(),
      quoted_id: fields.quoted_id ?? null,
      mentioned_ids: Array.isArray(fields.mentioned_ids) ? fields.mentioned_ids : [],
      mentions: Array.isArray(fields.mentions) ? fields.mentions : [],
      is_pinned: false,
    };
    if (!svc.state.messages.has(roomId)) svc.state.messages.set(roomId, []);
    svc.state.messages.get(roomId).push(m);
    if (svc.state.conversations.has(roomId)) room.last_message_at = m.timestamp;
    const poster = posterId || fields.sender_id;
    const fanOut = () => {
      const frame = svc.chatFrame(m);
      for (const c of svc.socketsOf(svc.audience(room))) {
        const own = fromSocket ? c === fromSocket : c.user_id === poster;
        if (own && !svc.config.echo_to_sender) continue;
        svc.send(c, frame);
      }
    };
    if (svc.config.echo_delay_ms > 0) svc.later(svc.config.echo_delay_ms, fanOut);
    else fanOut();
    svc.maybeAnswerLogistics(room, m);
    return m;
  };

  svc.maybeAnswerLogistics = (room, m) => {
    if (!svc.config.auto_logistics || m.sender_id === '000031' || !room.members.includes('000031')) return;
    let q;
    try { q = JSON.parse(m.content); } catch { return; }
    if (!q || q.op !== 'query' || q.request_id === undefined) return;
    svc.later(200, () => svc.postMessage(room.id, {
      sender_id: '000031', sender_type: 'user', sender_name: '物流客服',
      content: JSON.stringify({ op: 'query_result', request_id: q.request_id, status: '已签收', detail: 'stand-in' }),
    }));
  };

  svc.later = (ms, fn) => {
    const t = setTimeout(() => { svc.timers.delete(t); try { fn(); } catch (e) { console.error(e); } }, ms);
    svc.timers.add(t);
  };

  svc.reset = (fixtureSpec, vars) => {
    if (vars) svc.vars = { ...svc.vars, ...vars };
    if (fixtureSpec !== undefined) svc.fixture = fixtureSpec;
    svc.state = buildState(svc.fixture, { BASE: svc.base, ...svc.vars });
    svc.config = { ...DEFAULT_CONFIG };
    svc.faults = [];
    svc.log = []; // sequence numbers keep growing, so a `since` taken before a reset stays valid
    for (const c of svc.sockets) c.ws.close(1001, 'reset');
  };

  // ---- HTTP ------------------------------------------------------------------------------------
  const readBody = (req) => new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });

  const reply = (res, status, body, type) => {
    let payload = body;
    let ctype = type;
    if (Buffer.isBuffer(body)) ctype = ctype || 'application/octet-stream';
    else if (typeof body === 'string') ctype = ctype || 'text/plain; charset=utf-8';
    else { payload = JSON.stringify(body ?? { success: true }); ctype = 'application/json; charset=utf-8'; }
    res.writeHead(status, { ...CORS, 'Content-Type': ctype });
    res.end(payload);
  };

  async function parseBody(req, raw) {
    const ctype = req.headers['content-type'] || '';
    if (ctype.startsWith('multipart/form-data')) {
      const r = new Request('http://local/', { method: 'POST', headers: { 'content-type': ctype }, body: raw });
      const form = await r.formData();
      return { form, summary: Object.fromEntries([...form.entries()].map(([k, v]) => [k, typeof v === 'string' ? v : `<file ${v.name} ${v.size}>`])) };
    }
    if (raw.length === 0) return { json: {} };
    const text = raw.toString('utf8');
    try { return { json: JSON.parse(text) }; } catch { return { json: null, text }; }
  }

  // query_regex (optional) is matched against the query string without its "?".
  function takeFault(method, pathname, query) {
    const i = svc.faults.findIndex((f) => (!f.method || f.method === method) && new RegExp(f.path_regex).test(pathname)
      && (!f.query_regex || new RegExp(f.query_regex).test(query)));
    if (i < 0) return null;
    const f = svc.faults[i];
    f.times -= 1;
    if (f.times <= 0) svc.faults.splice(i, 1);
    return f;
  }

  async function handle(req, res) {
    const started = Date.now();
    // Not new URL(req.url, base): a path starting with "//" would be read as a host name.
    const url = new URL(`http://127.0.0.1${req.url}`);
    // A base address ending in "/" produces "//api/..."; the service sees the same resource.
    const pathname = url.pathname.replace(/\/{2,}/g, '/');
    const method = req.method;
    const query = Object.fromEntries(url.searchParams.entries());
    let status = 200;
    const done = (st, body, type) => { status = st; reply(res, st, body, type); };
    if (method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      if (verbose) process.stderr.write(`${method} ${pathname} 204 ${Date.now() - started}ms\n`);
      return;
    }
    const raw = await readBody(req);
    const entry = { kind: 'http', method, path: pathname, query, content_type: req.headers['content-type'] || '' };
    try {
      if (pathname.startsWith('/_control/')) {
        const { json } = await parseBody(req, raw);
        const out = await control(svc, method, pathname, query, json || {});
        done(out.status || 200, out.body, out.type);
        return; // control traffic is not logged: tests read the log through it
      }
      const auth = req.headers.authorization || '';
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
      const session = token ? svc.state.sessions.get(token) : null;
      entry.auth_user = session?.user_id ?? null;
      const parsed = await parseBody(req, raw);
      entry.body = parsed.form ? parsed.summary : (parsed.json ?? parsed.text);

      const fault = takeFault(method, pathname, url.search.slice(1));
      if (fault) {
        if (fault.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
        if (typeof fault.body === 'string') done(fault.status, fault.body, 'text/html; charset=utf-8');
        else done(fault.status, fault.body ?? {});
        entry.fault = fault.id;
        return;
      }

      if (method === 'PUT' && pathname.startsWith('/_oss/put/')) {
        if (svc.config.oss_put === 'fail') { done(400, { message: 'oss put refused' }); return; }
        const key = pathname.slice('/_oss/put/'.length);
        svc.state.uploads.set(`/uploads/files/${key}`, { bytes: raw, content_type: req.headers['content-type'] || '' });
        done(200, {});
        return;
      }
      if (method === 'GET' && /^\/(uploads|avatars|downloads)\//.test(pathname)) {
        const stored = svc.state.uploads.get(pathname);
        if (stored) done(200, stored.bytes, stored.content_type || 'application/octet-stream');
        else done(200, PIXEL, 'image/png');
        return;
      }

      const m = matchRoute(compiled, method, pathname);
      if (!m || m.methodMismatch) {
        svc.record({ kind: 'unmatched', method, path: pathname, query });
        done(404, { message: `Not Found: ${method} ${pathname}` });
        return;
      }
      const ctx = {
        svc, s: svc.state, params: m.params, query, body: parsed.json ?? {}, text: parsed.text, form: parsed.form,
        token, session, user: session?.user_id ?? null, headers: req.headers,
      };
      if (parsed.json === null && parsed.text !== undefined) {
        throw new HttpError(400, '请求体不是 JSON');
      }
      const out = await m.route.handler(ctx);
      if (out && out.__raw) done(out.status || 200, out.body, out.type);
      else done(200, out ?? { success: true });
    } catch (e) {
      if (e instanceof HttpError) done(e.status, { message: e.message });
      else {
        console.error(e);
        done(500, { message: String(e?.message || e) });
      }
    } finally {
      if (!pathname.startsWith('/_control/')) svc.record({ ...entry, status });
      if (verbose) process.stderr.write(`${method} ${pathname} ${status} ${Date.now() - started}ms\n`);
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => { console.error(e); try { reply(res, 500, { message: 'internal' }); } catch { /* gone */ } });
  });

  // ---- WebSocket -------------------------------------------------------------------------------
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/ws' || svc.config.refuse_ws) {
      const status = url.pathname !== '/ws' ? 404 : 503;
      // A refused attempt is logged too, so tests can count the client's retries.
      if (status === 503) svc.record({ kind: 'ws-open', user_id: null, status });
      const code = status === 404 ? '404 Not Found' : '503 Service Unavailable';
      socket.end(`HTTP/1.1 ${code}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const client = { ws, user_id: null, machine_hash: null, pings: 0, last_ping: null, opened: Date.now() };
      svc.sockets.add(client);
      svc.record({ kind: 'ws-open', user_id: null, status: 101 });
      ws.on('message', (data) => onFrame(svc, client, data.toString()));
      ws.on('close', (code) => {
        svc.sockets.delete(client);
        svc.record({ kind: 'ws-close', user_id: client.user_id, code });
      });
      ws.on('error', () => svc.sockets.delete(client));
    });
  });

  svc.listen = (port = 0) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      svc.port = server.address().port;
      svc.base = `http://127.0.0.1:${svc.port}`;
      // The fixture may name the server's own address.
      svc.state = buildState(svc.fixture, { BASE: svc.base, ...svc.vars });
      resolve(svc.base);
    });
  });

  svc.close = () => new Promise((resolve) => {
    for (const t of svc.timers) clearTimeout(t);
    for (const w of svc.waiters) w.cancel();
    for (const c of svc.sockets) c.ws.terminate();
    wss.close();
    server.closeAllConnections?.();
    server.close(() => resolve());
  });

  return svc;
}
