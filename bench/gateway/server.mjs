// Benchmark peer: a gateway-like WebSocket server on 127.0.0.1 (port 0 = any; prints "port N").
// Handshake as the gateway does it; then "bench.echo" is answered at once, "bench.burst"
// {n,size} writes n pre-encoded event frames in one socket write followed by its response, and
// "bench.rate" {n,perMs} sends n frames carrying process.hrtime.bigint() at a fixed rate.
// Every burst a client may ask for is built before the port is printed, so no client pays for
// building one inside its timed window.
import { createRequire } from 'node:module';
const require = createRequire(process.env.WS_MODULE_DIR + '/');
const { WebSocketServer } = require('ws');

function frameHeader(len) {
  if (len < 126) return Buffer.from([0x81, len]);
  if (len < 65536) { const b = Buffer.alloc(4); b[0] = 0x81; b[1] = 126; b.writeUInt16BE(len, 2); return b; }
  const b = Buffer.alloc(10); b[0] = 0x81; b[1] = 127; b.writeBigUInt64BE(BigInt(len), 2); return b;
}
function eventText(size, i) {
  const head = `{"type":"event","event":"session.message","payload":{"sessionKey":"agent:main:bench","state":"delta","seq":${i},"message":{"role":"assistant","content":"`;
  const tail = '"}}}';
  return head + 'x'.repeat(Math.max(0, size - head.length - tail.length)) + tail;
}
// The bursts the two clients ask for: a warm-up of 1,000 and the measured one, at each size.
export const BURSTS = [[1000, 240], [200000, 240], [1000, 4096], [50000, 4096]];
const bursts = new Map();
for (const [n, size] of BURSTS) {
  const parts = [];
  for (let i = 0; i < n; i++) { const p = Buffer.from(eventText(size, i % 10)); parts.push(frameHeader(p.length), p); }
  bursts.set(`${n}/${size}`, Buffer.concat(parts));
}

const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(process.argv[2] ?? 0), perMessageDeflate: false });
wss.on('listening', () => console.log(`port ${wss.address().port}`));

wss.on('connection', (ws) => {
  let authed = false;
  ws.send(JSON.stringify({ type: 'event', event: 'connect.challenge', payload: { nonce: 'n', ts: Date.now() } }));
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString());
    if (!authed) {
      authed = true;
      ws.send(JSON.stringify({ type: 'res', id: msg.id, ok: true, payload: { type: 'hello-ok' } }));
      return;
    }
    const res = (payload) => ws.send(JSON.stringify({ type: 'res', id: msg.id, ok: true, payload }));
    if (msg.method === 'bench.burst') {
      const bytes = bursts.get(`${msg.params.n}/${msg.params.size}`);
      if (!bytes) return ws.send(JSON.stringify({ type: 'res', id: msg.id, ok: false, error: { code: 'BENCH', message: 'no such burst' } }));
      ws._socket.write(bytes);
      res({ sent: msg.params.n });
    } else if (msg.method === 'bench.rate') {
      let left = msg.params.n;
      const perMs = msg.params.perMs;
      const timer = setInterval(() => {
        for (let k = 0; k < perMs && left > 0; k++, left--)
          ws.send(`{"type":"event","event":"session.message","payload":{"t":"${process.hrtime.bigint()}","state":"delta"}}`);
        if (left === 0) { clearInterval(timer); res({ sent: msg.params.n }); }
      }, 1);
    } else {
      res({ echo: msg.method });
    }
  });
});
