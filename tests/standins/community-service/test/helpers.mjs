// Shared helpers of the stand-in's own tests: an in-process server per test file and small
// HTTP / WebSocket clients.
import WebSocket from 'ws';
import { createService } from '../lib/service.mjs';

export async function startService(options = {}) {
  const svc = createService(options);
  const base = await svc.listen(0);
  const call = async (method, path, { body, token, headers = {}, raw } = {}) => {
    const h = { ...headers };
    if (token) h.Authorization = `Bearer ${token}`;
    let payload = raw;
    if (body !== undefined) { h['Content-Type'] = 'application/json'; payload = JSON.stringify(body); }
    const res = await fetch(base + path, { method, headers: h, body: payload });
    const text = await res.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: res.status, json, text, headers: res.headers };
  };
  const login = async (account, password) => {
    const r = await call('POST', '/api/auth/login', { body: { login_type: 'id', account, password } });
    if (r.status !== 200) throw new Error(`login failed: ${r.text}`);
    return r.json.token;
  };
  return { svc, base, call, login, close: () => svc.close() };
}

// A WebSocket client that keeps every frame it receives.
export async function openSocket(base, register) {
  const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/ws`);
  const frames = [];
  const waiters = [];
  ws.on('message', (d) => {
    const text = d.toString();
    let f;
    try { f = JSON.parse(text); } catch { f = text; }
    frames.push(f);
    for (const w of [...waiters]) if (w.test(f)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(f); }
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const client = {
    ws, frames,
    send: (obj) => ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj)),
    next: (test, ms = 2000) => {
      const found = frames.find(test);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { test, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error('no matching frame')), ms);
      });
    },
    close: () => ws.close(),
  };
  if (register) {
    client.send({ type: 'register', user_id: register, machine_hash: 'test-machine-0001' });
    await client.next((f) => f.type === 'ack' && f.ref === 'register');
  }
  return client;
}

// Waits until the service has logged something, through the control surface.
export async function waitLog(t, query) {
  const q = new URLSearchParams(query).toString();
  return t.call('GET', `/_control/wait?${q}`);
}
