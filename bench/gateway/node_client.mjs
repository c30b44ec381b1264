// The Node.js peer of the C++ client, doing the same job with "ws": per frame JSON.parse, then
// JSON.stringify (what a UI would be handed) and a sink; responses routed through a Map of waiters.
import { createRequire } from 'node:module';
import { randomUUID } from 'node:crypto';
const require = createRequire(process.env.WS_MODULE_DIR + '/');
const WebSocket = require('ws');

const url = process.argv[2];
const sorted = (v) => (v && typeof v === 'object' && !Array.isArray(v)
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
let sink = 0;
let onFrame = null;
const waiters = new Map();

const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
let stage = 0;
const ready = new Promise((resolve, reject) => {
  ws.on('message', (data, isBinary) => {
    if (stage === 0) {
      stage = 1;
      ws.send(JSON.stringify(sorted({ type: 'req', id: randomUUID(), method: 'connect', params: { auth: { token: '' }, scopes: ['operator.read', 'operator.write', 'operator.admin'] } })));
      return;
    }
    if (stage === 1) { stage = 2; const h = JSON.parse(data.toString()); return h.ok === true ? resolve() : reject(new Error('refused')); }
    if (isBinary) return;
    let v;
    try { v = JSON.parse(data.toString()); } catch { return; }
    const text = JSON.stringify(v);
    sink += text.length > 0;
    if (onFrame) onFrame(v);
    if (v && v.type === 'res' && typeof v.id === 'string') {
      const w = waiters.get(v.id);
      if (w) { waiters.delete(v.id); clearTimeout(w.timer); w.resolve(v); }
    }
  });
  ws.on('error', reject);
});
function rpcWait(method, params, secs) {
  const id = randomUUID();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { waiters.delete(id); reject(new Error(`RPC timeout after ${secs}s`)); }, secs * 1000);
    waiters.set(id, { resolve, timer });
    ws.send(JSON.stringify({ id, method, params, type: 'req' }));
  });
}
const pct = (a, p) => a[Math.min(a.length - 1, Math.floor(a.length * p))];

await ready;
for (const [n, size] of [[200000, 240], [50000, 4096]]) {
  await rpcWait('bench.burst', { n: 1000, size }, 60);
  const s0 = sink, c0 = process.cpuUsage(), t0 = process.hrtime.bigint();
  await rpcWait('bench.burst', { n, size }, 120);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(c0);
  const got = sink - s0 - 1;
  console.log(`forward_${size} ${(got / secs).toFixed(0)}`);
  console.log(`cpu_ns_per_frame_${size} ${((cpu.user + cpu.system) * 1000 / got).toFixed(0)}`);
}
const lat = [];
onFrame = (v) => { if (v.payload && v.payload.t) lat.push(Number(process.hrtime.bigint() - BigInt(v.payload.t)) / 1000); };
await rpcWait('bench.rate', { n: 20000, perMs: 10 }, 60);
onFrame = null;
lat.sort((a, b) => a - b);
if (lat.length > 0) {
  console.log(`latency_p50_us ${pct(lat, 0.5).toFixed(1)}`);
  console.log(`latency_p99_us ${pct(lat, 0.99).toFixed(1)}`);
}
const cpuNs = () => { const u = process.cpuUsage(); return (u.user + u.system) * 1000; };
let t0 = process.hrtime.bigint();
let c0 = cpuNs();
for (let i = 0; i < 5000; i++) await rpcWait('bench.echo', {}, 5);
console.log(`rpc_seq_per_s ${(5000 / (Number(process.hrtime.bigint() - t0) / 1e9)).toFixed(0)}`);
console.log(`cpu_ns_per_rpc_seq ${((cpuNs() - c0) / 5000).toFixed(0)}`);
t0 = process.hrtime.bigint();
c0 = cpuNs();
await Promise.all(Array.from({ length: 64 }, async () => { for (let i = 0; i < 500; i++) await rpcWait('bench.echo', {}, 5); }));
console.log(`rpc_64_per_s ${(64 * 500 / (Number(process.hrtime.bigint() - t0) / 1e9)).toFixed(0)}`);
console.log(`cpu_ns_per_rpc_64 ${((cpuNs() - c0) / (64 * 500)).toFixed(0)}`);
ws.close();
process.exit(0);
