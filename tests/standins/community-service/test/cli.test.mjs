import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createInterface } from 'node:readline';

const server = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.mjs');

test('starts with one command, prints its address, serves and stops on SIGTERM', async () => {
  const child = spawn(process.execPath, [server, '--port', '0', '--var', 'MACHINE=hash-from-cli'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const first = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve));
  const m = /^STANDIN-COMMUNITY LISTENING (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(m, first);
  const base = m[1];
  assert.deepEqual(await (await fetch(`${base}/health`)).json(), { status: 'ok' });
  // The fixture's ${MACHINE} placeholder takes the value given on the command line.
  const login = await (await fetch(`${base}/api/auth/login`, { method: 'POST', body: JSON.stringify({ login_type: 'id', account: '100001', password: 'alice-pass-1' }) })).json();
  const bots = await (await fetch(`${base}/api/user/bots?uid=100001`, { headers: { Authorization: `Bearer ${login.token}` } })).json();
  assert.deepEqual(bots.devices.map((d) => d.device_id), ['hash-from-cli', 'other-machine-0002']);
  child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
});
