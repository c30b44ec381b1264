// Benchmark peer: a gateway-like WebSocket server on 127.0.0.1 (port 0 = any; prints "port N").
// Handshake as the gateway does it; then "bench.echo" is answered at once, "bench.burst"
// {n,size} writes n pre-encoded event frames in one socket write followed by its response, and
// "bench.rate" {n,perMs} sends n frames carrying process.hrtime.bigint() at a fixed rate.
import { createRequire } from 'node:module';
const require = createRequire(process.env.WS_MODULE_DIR + '/');
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(process.argv[2] ?? 0), perMessageDeflate: false });
wss.on('listening', () => console.log(`port ${wss.address().port}`));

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
const bursts = new Map();
function burst(n, size) {
  const key = `${n}/${size}`;
  if (!bursts.has(key)) {
    const parts = [];
    for (let i = 0; i < n; i++) { const p = Buffer.from(eventText(size, i % 10)); parts.push(frameHeader(p.length), p); }
    bursts.set(key, Buffer.concat(parts));
  }
  return bursts.get(key);
}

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
      ws._socket.write(burst(msg.params.n, msg.params.size));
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
