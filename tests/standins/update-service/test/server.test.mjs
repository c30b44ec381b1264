// The update stand-in's own checks: the listening line, routes from the control file (re-read per
// request), the framing options, and the journal.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-update-'));
const control = path.join(dir, 'control.json');
const journal = path.join(dir, 'journal.jsonl');
let server;
let port;

before(async () => {
  server = spawn(process.execPath, [path.join(HERE, '..', 'server.mjs'), '--control', control, '--journal', journal,
    '--lifetime', '60'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
  });
  const m = line.match(/^STANDIN-UPDATE LISTENING http:\/\/127\.0\.0\.1:(\d+)$/);
  assert.ok(m, line);
  port = Number(m[1]);
});
after(() => {
  server.kill();
  fs.rmSync(dir, { recursive: true, force: true });
});

const setControl = (c) => fs.writeFileSync(control, JSON.stringify(c));

// One exchange as raw bytes, so framing faults stay visible.
function exchange(target) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => s.write(`GET ${target} HTTP/1.1\r\nHost: x\r\n\r\n`));
    const parts = [];
    s.on('data', (d) => parts.push(d));
    s.on('close', () => {
      const all = Buffer.concat(parts);
      const end = all.indexOf('\r\n\r\n');
      const lines = all.subarray(0, end).toString('latin1').split('\r\n');
      resolve({ status: lines[0], headers: lines.slice(1), body: all.subarray(end + 4) });
    });
    s.on('error', () => {});
  });
}

test('routes answer body, raw text, file bytes and 404, read afresh per request', async () => {
  fs.writeFileSync(path.join(dir, 'pkg'), Buffer.from([0x21, 0x3c, 0x00, 0xff]));
  setControl({ '/v': { body: { version: '1.0' } }, '/r': { status: 201, raw: 'héllo' }, '/f': { file: path.join(dir, 'pkg') } });
  let r = await exchange('/v');
  assert.equal(r.status, 'HTTP/1.1 200 OK');
  assert.equal(r.body.toString(), '{"version":"1.0"}');
  assert.ok(r.headers.includes('Content-Length: 17'));
  r = await exchange('/r');
  assert.equal(r.status, 'HTTP/1.1 201 Created');
  assert.equal(r.body.toString(), 'héllo');
  r = await exchange('/f');
  assert.deepEqual([...r.body], [0x21, 0x3c, 0x00, 0xff]);
  r = await exchange('//api/x');
  assert.equal(r.status, 'HTTP/1.1 404 Not Found');
  setControl({ '//api/x': { status: 304 } });
  r = await exchange('//api/x');
  assert.equal(r.status, 'HTTP/1.1 304 Not Modified');
  assert.equal(r.body.length, 0);
});

test('framing: false length, chunked with a declared length, cut short', async () => {
  setControl({
    '/long': { raw: 'abc', contentLength: 10, closeAfter: 3 },
    '/chunked': { raw: 'hello', chunked: true, contentLength: 100 },
    '/cut': { raw: 'abcdef', chunked: true, closeAfter: 2 },
  });
  let r = await exchange('/long');
  assert.ok(r.headers.includes('Content-Length: 10'));
  assert.equal(r.body.toString(), 'abc');
  r = await exchange('/chunked');
  assert.ok(r.headers.includes('Transfer-Encoding: chunked') && r.headers.includes('Content-Length: 100'));
  assert.equal(r.body.toString(), '5\r\nhello\r\n0\r\n\r\n');
  r = await exchange('/cut');
  assert.equal(r.body.toString(), '6\r\nab');
});

test('failFirst answers 500 that often, redirect answers its Location, the journal records each request', async () => {
  fs.rmSync(journal, { force: true });
  setControl({ '/flaky': { failFirst: 2, raw: 'ok' }, '/moved': { redirect: 'http://example.invalid/u.deb' } });
  const statuses = [];
  for (let i = 0; i < 3; i++) statuses.push((await exchange('/flaky')).status);
  assert.deepEqual(statuses, ['HTTP/1.1 500 Internal Server Error', 'HTTP/1.1 500 Internal Server Error', 'HTTP/1.1 200 OK']);
  const r = await exchange('/moved');
  assert.equal(r.status, 'HTTP/1.1 302 Found');
  assert.ok(r.headers.includes('Location: http://example.invalid/u.deb'));
  const lines = fs.readFileSync(journal, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines, [...Array(3).fill({ method: 'GET', path: '/flaky' }), { method: 'GET', path: '/moved' }]);
});
