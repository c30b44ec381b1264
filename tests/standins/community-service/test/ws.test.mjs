import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startService, openSocket } from './helpers.mjs';

let t;
before(async () => { t = await startService(); });
after(() => t.close());
beforeEach(() => t.call('POST', '/_control/reset', { body: {} }));

// Frames from the server arrive in order, so once a marker sent after an action has arrived, every
// frame the action caused has arrived too.
async function framesUntilMarker(client, userId) {
  const marker = `m-${Math.random()}`;
  await t.call('POST', '/_control/frame', { body: { to: { user_id: userId }, frame: { type: 'marker', id: marker } } });
  await client.next((f) => f.type === 'marker' && f.id === marker);
  const i = client.frames.findIndex((f) => f.type === 'marker' && f.id === marker);
  return client.frames.splice(0, i + 1).slice(0, -1);
}

test('a registered user gets exactly one chat frame for a pushed message that mentions their bot', async () => {
  const alice = await openSocket(t.base, '100001');
  alice.frames.length = 0;
  const pushed = await t.call('POST', '/_control/message', { body: {
    channel_id: 'g1001', sender_id: '100002', sender_name: 'bob', content: '@小助手 今天天气如何',
    mentioned_ids: ['210000001'], mentions: [{ user_id: '210000001', name: '小助手', offset: 0, length: 4 }],
  } });
  const got = await framesUntilMarker(alice, '100001');
  assert.equal(got.length, 1);
  const f = got[0];
  assert.deepEqual(Object.keys(f), ['type', 'message_id', 'channel_id', 'sender_id', 'sender_name', 'sender_avatar',
    'sender_type', 'content', 'timestamp', 'user_xp', 'mentioned_ids', 'mentions']);
  assert.equal(f.message_id, pushed.json.message_id);
  assert.match(f.message_id, /^\d{16}$/);
  assert.deepEqual([f.channel_id, f.sender_id, f.sender_type, f.content], ['g1001', '100002', 'user', '@小助手 今天天气如何']);
  assert.deepEqual(f.mentioned_ids, ['210000001']);
  alice.close();
});

test('a REST post reaches every registered member socket and no unregistered one', async () => {
  const alice = await openSocket(t.base, '100001');
  const bob = await openSocket(t.base, '100002');
  const stranger = await openSocket(t.base, null);
  const token = await t.login('100002', 'bob-pass-1');
  await t.call('POST', '/api/channels/g1001/messages', { token, body: { content: 'hello all', sender_id: '100002' } });
  for (const [c, id] of [[alice, '100001'], [bob, '100002']]) {
    const chats = (await framesUntilMarker(c, id)).filter((f) => f.content === 'hello all');
    assert.equal(chats.length, 1, id);
  }
  // The unregistered socket registers only now and then gets a marker: nothing came before it.
  stranger.send({ type: 'register', user_id: '100003', machine_hash: 'x' });
  await stranger.next((f) => f.type === 'ack');
  const before = await framesUntilMarker(stranger, '100003');
  assert.deepEqual(before.map((f) => f.type), ['ack']);
  for (const c of [alice, bob, stranger]) c.close();
});

test('sync_message: a bot of the registered user on another device is accepted, another user\'s id refused', async () => {
  const alice = await openSocket(t.base, '100001');
  alice.send({ type: 'sync_message', message_id: '1767700000000777', channel_id: 'g1001', bot_id: '210000003',
    sender_id: '210000003', sender_type: 'bot', sender_name: '远端', content: 'from afar', timestamp: Date.now(), mentioned_ids: [] });
  const ackFrame = await alice.next((f) => f.type === 'ack' && f.ref === 'sync_message');
  assert.equal(ackFrame.message_id, '1767700000000777');
  const echo = await alice.next((f) => f.message_id === '1767700000000777');
  assert.equal(echo.sender_type, 'bot');
  assert.equal(echo.user_xp, undefined);
  // The same id again is acknowledged but not stored or fanned out twice.
  alice.send({ type: 'sync_message', message_id: '1767700000000777', channel_id: 'g1001', bot_id: '210000003',
    sender_id: '210000003', sender_type: 'bot', sender_name: '远端', content: 'from afar', timestamp: Date.now() });
  const again = await framesUntilMarker(alice, '100001');
  assert.deepEqual(again.filter((f) => f.message_id === '1767700000000777' && f.type !== 'ack').length, 1);
  const stored = (await t.call('GET', '/_control/state?part=messages:g1001')).json.filter((m) => m.id === '1767700000000777');
  assert.equal(stored.length, 1);

  alice.send({ type: 'sync_message', message_id: '1767700000000778', channel_id: 'g1001', bot_id: '',
    sender_id: '100002', sender_type: 'user', sender_name: 'bob', content: 'forged', timestamp: Date.now() });
  assert.deepEqual(await alice.next((f) => f.type === 'error'), { type: 'error', message: 'sync_message refused' });
  const forged = (await t.call('GET', '/_control/state?part=messages:g1001')).json.filter((m) => m.content === 'forged');
  assert.equal(forged.length, 0);
  alice.close();
});

test('wait answers the logged frame, or 408 when nothing arrives', async () => {
  const timeout = await t.call('GET', '/_control/wait?kind=ws-in&type=sync_message&timeout_ms=200');
  assert.deepEqual([timeout.status, timeout.json], [408, { timeout: true }]);
  const pending = t.call('GET', '/_control/wait?kind=ws-in&type=register&match.user_id=100002&timeout_ms=5000');
  const bob = await openSocket(t.base, '100002');
  const got = await pending;
  assert.equal(got.status, 200);
  assert.equal(got.json.frame.machine_hash, 'test-machine-0001');
  bob.close();
});

test('lists as JSON texts, non-JSON frames and socket closes are available to tests', async () => {
  await t.call('POST', '/_control/config', { body: { lists_as_json_text: true } });
  const alice = await openSocket(t.base, '100001');
  await t.call('POST', '/_control/message', { body: { channel_id: 'g1001', sender_id: '100002', content: 'x', mentioned_ids: ['210000002'] } });
  const f = await alice.next((x) => x.content === 'x');
  assert.equal(f.mentioned_ids, '["210000002"]');
  await t.call('POST', '/_control/frame', { body: { to: { user_id: '100001' }, frame: 'not json' } });
  await alice.next((x) => x === 'not json');
  const closed = new Promise((resolve) => alice.ws.once('close', (code) => resolve(code)));
  const since = (await t.call('GET', '/_control/log?kind=none')).json.next;
  assert.deepEqual((await t.call('POST', '/_control/close', { body: { user_id: '100001' } })).json, { closed: 1 });
  assert.equal(await closed, 1001);
  // Opens and closes are logged with the user and the close code, so tests count reconnects.
  const gone = await t.call('GET', `/_control/wait?kind=ws-close&match.user_id=100001&since=${since}&timeout_ms=5000`);
  assert.equal(gone.json.code, 1001);
  const opens = (await t.call('GET', '/_control/log?kind=ws-open')).json.entries;
  assert.deepEqual(opens.map((e) => e.status), [101]);
});

test('refused upgrades and refused registrations', async () => {
  await t.call('POST', '/_control/config', { body: { refuse_ws: true } });
  const ws = new WebSocket(`${t.base.replace('http', 'ws')}/ws`);
  const err = await new Promise((resolve) => ws.once('error', resolve));
  assert.match(String(err.message), /503/);
  const refused = (await t.call('GET', '/_control/log?kind=ws-open')).json.entries;
  assert.deepEqual(refused.map((e) => e.status), [503]);
  await t.call('POST', '/_control/config', { body: { refuse_ws: false, ws_auth: 'required' } });
  const c = await openSocket(t.base, null);
  const closed = new Promise((resolve) => c.ws.once('close', (code) => resolve(code)));
  c.send({ type: 'register', user_id: '100001', machine_hash: 'h' });
  assert.equal(await closed, 4001);
  const token = await t.login('100001', 'alice-pass-1');
  const ok = await openSocket(t.base, null);
  ok.send({ type: 'register', user_id: '100001', machine_hash: 'h', token });
  await ok.next((f) => f.type === 'ack' && f.ref === 'register');
  ok.close();
});
