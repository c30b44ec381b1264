import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './helpers.mjs';

let t;
before(async () => { t = await startService(); });
after(() => t.close());
beforeEach(() => t.call('POST', '/_control/reset', { body: {} }));

test('sign-in by id, e-mail and phone answers the fixture user; wrong secrets are refused', async () => {
  for (const [login_type, account] of [['id', '100001'], ['email', 'alice@example.test'], ['phone', '13800000001']]) {
    const r = await t.call('POST', '/api/auth/login', { body: { login_type, account, password: 'alice-pass-1' } });
    assert.equal(r.status, 200, login_type);
    assert.deepEqual(r.json.user, { id: '100001', username: 'alice', avatar: '/avatars/alice.png', status: 'online' });
    assert.match(r.json.token, /^[0-9a-f]{48}$/);
  }
  const bad = await t.call('POST', '/api/auth/login', { body: { login_type: 'email', account: '100001', password: 'alice-pass-1' } });
  assert.deepEqual([bad.status, bad.json.message], [400, '账号或密码错误']);
  const code = await t.call('POST', '/api/auth/login', { body: { login_type: 'phone', account: '13800000001', code: '000000' } });
  assert.deepEqual([code.status, code.json.message], [400, '验证码错误']);
});

test('a request without a token or with an expired one answers 401; every answer carries CORS headers', async () => {
  const none = await t.call('GET', '/api/communities');
  assert.deepEqual([none.status, none.json.message], [401, '未登录或登录已过期']);
  assert.equal(none.headers.get('access-control-allow-origin'), '*');
  const token = await t.login('100001', 'alice-pass-1');
  assert.equal((await t.call('GET', '/api/communities', { token })).status, 200);
  await t.call('POST', '/_control/expire-sessions', { body: { user_id: '100001' } });
  assert.equal((await t.call('GET', '/api/communities', { token })).status, 401);

  const pre = await fetch(`${t.base}/api/channels/g1001/messages`, {
    method: 'OPTIONS', headers: { Origin: 'null', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-headers'), 'Authorization, Content-Type');
  assert.equal(pre.headers.get('access-control-allow-methods'), 'GET, POST, PUT, PATCH, DELETE, OPTIONS');
  assert.equal(pre.headers.get('access-control-max-age'), '600');
});

test('a new device of a user with device verification needs a code; three wrong codes void the challenge', async () => {
  const first = await t.call('POST', '/api/auth/login', { body: { login_type: 'id', account: '100003', password: 'carol-pass-1', machine_hash: 'm-1' } });
  assert.equal(first.json.requires_2fa, true);
  assert.deepEqual(first.json.available_methods, [
    { type: 'phone', target: null, masked_target: '138****0003' },
    { type: 'email', target: 'carol@example.test', masked_target: 'c***@example.test' },
  ]);
  assert.equal(first.json.default_method, 'phone');
  const challenge = first.json.challenge_token;
  const texts = [];
  for (let i = 0; i < 4; i++) {
    texts.push((await t.call('POST', '/api/auth/verify-device', { body: { challenge_token: challenge, code: '999999', method: 'phone' } })).json.message);
  }
  assert.deepEqual(texts, ['验证码错误，剩余 2 次', '验证码错误，剩余 1 次', '验证码错误，剩余 0 次', '验证已过期，请重新登录']);

  const again = await t.call('POST', '/api/auth/login', { body: { login_type: 'id', account: '100003', password: 'carol-pass-1', machine_hash: 'm-1' } });
  const ok = await t.call('POST', '/api/auth/verify-device', { body: { challenge_token: again.json.challenge_token, code: '123456', method: 'phone' } });
  assert.equal(ok.json.user.id, '100003');
  // The machine is now known: no second challenge.
  const known = await t.call('POST', '/api/auth/login', { body: { login_type: 'id', account: '100003', password: 'carol-pass-1', machine_hash: 'm-1' } });
  assert.ok(known.json.token);
});

test('communities, guild roles and the channel tree have the shapes the pages read', async () => {
  const token = await t.login('100002', 'bob-pass-1');
  const list = await t.call('GET', '/api/communities', { token });
  assert.deepEqual(list.json.map((c) => [c.id, c.name, c.owner_id]), [['c1001', '测试社区', '100001']]);
  assert.deepEqual((await t.call('GET', '/api/guilds/user/100002', { token })).json, [{ id: 'c1001', role: 'member', permission_level: 2 }]);
  // Another user's guild list is not readable.
  assert.equal((await t.call('GET', '/api/guilds/user/100001', { token })).status, 403);
  const tree = (await t.call('GET', '/api/communities/c1001/channels', { token })).json.data;
  assert.deepEqual(tree.map((n) => [n.id, n.type]), [['g1001', 'group'], ['k1001', 'category']]);
  assert.deepEqual(tree[1].channels.map((n) => [n.id, n.category_id, n.allow_bot_at_members]), [['g1002', 'k1001', false]]);
  // Only members change things: bob is level 2.
  const denied = await t.call('PUT', '/api/channels/g1001', { token, body: { name: 'x' } });
  assert.deepEqual([denied.status, denied.json.message], [403, '权限不足']);
});

test('messages: a post answers the service id; sync answers camelCase keys with snake_case mentions', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const post = await t.call('POST', '/api/channels/g1001/messages', { token, body: {
    id: '1767700000123456', content: '@小助手 你好', sender_id: '100001', sender_name: 'alice', sender_type: 'user',
    quoted_id: null, mentioned_ids: ['210000001'], mentions: [{ user_id: '210000001', name: '小助手', offset: 0, length: 4 }],
  } });
  assert.equal(post.status, 200);
  assert.match(post.json.id, /^\d{16}$/);
  assert.notEqual(post.json.id, '1767700000123456');
  assert.equal(post.json.sender_xp, 1);
  const sync = (await t.call('GET', '/api/messages/sync?channel_id=g1001&limit=1', { token })).json;
  assert.equal(sync.has_more, true);
  assert.deepEqual(sync.messages[0].mentions, [{ user_id: '210000001', name: '小助手', offset: 0, length: 4 }]);
  assert.deepEqual(sync.messages[0].mentionedIds, ['210000001']);
  assert.equal(sync.messages[0].senderId, '100001');
  const before = (await t.call('GET', `/api/messages/sync?channel_id=g1001&before=${encodeURIComponent(new Date(sync.messages[0].timestamp).toISOString())}`, { token })).json;
  assert.deepEqual(before.messages.map((m) => m.content), ['大家好']);
  const empty = await t.call('POST', '/api/channels/g1001/messages', { token, body: { content: '  ', sender_id: '100001' } });
  assert.deepEqual([empty.status, empty.json.message], [400, '消息内容不能为空']);
  // Posting in another user's name is refused.
  assert.equal((await t.call('POST', '/api/channels/g1001/messages', { token, body: { content: 'x', sender_id: '100002' } })).status, 403);
  // Bob sees alice's message as unread until he reads it.
  const bob = await t.login('100002', 'bob-pass-1');
  assert.deepEqual((await t.call('GET', '/api/channels/unread-batch?channel_ids=g1001,g1002', { token: bob })).json.data, { g1001: 1, g1002: 0 });
  await t.call('PUT', '/api/channels/g1001/read-status', { token: bob, body: { last_read_msg_id: post.json.id } });
  assert.deepEqual((await t.call('GET', '/api/channels/unread-batch?channel_ids=g1001', { token: bob })).json.data, { g1001: 0 });
});

test('unknown paths answer 404 and are logged as unmatched; faults replace answers a given number of times', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const r = await t.call('GET', '/api/nothing/here', { token });
  assert.deepEqual([r.status, r.json.message], [404, 'Not Found: GET /api/nothing/here']);
  const log = (await t.call('GET', '/_control/log?kind=unmatched')).json.entries;
  assert.deepEqual(log.map((e) => e.path), ['/api/nothing/here']);

  await t.call('POST', '/_control/fault', { body: { method: 'GET', path_regex: '^/api/communities$', status: 502, body: '<html>bad gateway</html>', times: 2 } });
  const a = await t.call('GET', '/api/communities', { token });
  const b = await t.call('GET', '/api/communities', { token });
  const c = await t.call('GET', '/api/communities', { token });
  assert.deepEqual([a.status, b.status, c.status], [502, 502, 200]);
  assert.equal(a.text, '<html>bad gateway</html>');
  assert.match(a.headers.get('content-type'), /^text\/html/);

  // A fault may name the query as well: other queries on that path are answered as usual.
  await t.call('POST', '/_control/fault', { body: { method: 'GET', path_regex: '^/api/messages/sync$', query_regex: '(^|&)channel_id=g1001(&|$)', status: 503 } });
  const other = await t.call('GET', '/api/messages/sync?channel_id=g1002', { token });
  const named = await t.call('GET', '/api/messages/sync?channel_id=g1001&limit=5', { token });
  assert.deepEqual([other.status, named.status], [200, 503]);
});

test('the binding lookup answers bound or not bound, never 404; bots are listed per device', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  assert.deepEqual((await t.call('GET', '/api/openclaw-agents/bot/210000001', { token })).json,
    { bound: true, agent_id: 'openclaw/helper', agent_name: 'helper', device_id: 'test-machine-0001' });
  assert.deepEqual((await t.call('GET', '/api/openclaw-agents/bot/999999999', { token })).json, { bound: false });
  const bots = (await t.call('GET', '/api/user/bots?uid=100001&machine_hash=test-machine-0001', { token })).json.devices;
  assert.deepEqual(bots.map((d) => [d.device_id, d.bots.map((b) => b.bot_id)]),
    [['test-machine-0001', ['210000001', '210000002']], ['other-machine-0002', ['210000003']]]);
  const agents = (await t.call('GET', '/api/openclaw-agents?machine_hash=other-machine-0002', { token })).json.devices;
  assert.equal(agents[0].device_id, 'other-machine-0002');
});

test('conversation ids follow the bot and user forms; lists carry both time forms', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const fc = await t.call('POST', '/api/dm/find-or-create', { token, body: { user_id: '210000002', target_id: '000031' } });
  assert.equal(fc.json.data.dm_id, '21000000299000031');
  const group = await t.call('POST', '/api/dm', { token, body: { initiator_id: '100001', participant_ids: ['100002'], dm_type: 'group', name: 'g' } });
  assert.equal(group.json.data.id, '1000019502');
  await t.call('POST', '/api/channels/99100001100002/messages', { token, body: { content: 'hi', sender_id: '100001' } });
  const iso = (await t.call('GET', '/api/dm/list?user_id=100001', { token })).json.data.find((d) => d.id === '99100001100002');
  assert.match(iso.last_message_at, /^\d{4}-\d\d-\d\dT/);
  assert.equal(iso.peer_id, '100002');
  await t.call('POST', '/_control/config', { body: { times_as_ms: true } });
  const ms = (await t.call('GET', '/api/dm/list?user_id=100001', { token })).json.data.find((d) => d.id === '99100001100002');
  assert.equal(typeof ms.last_message_at, 'number');
});

test('uploads: presigned PUT then public address, and the multipart fallback', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const p = (await t.call('GET', `/api/oss/presign?filename=${encodeURIComponent('图 1.png')}`, { token })).json;
  assert.equal(p.content_type, 'image/png');
  assert.ok(p.upload_url.startsWith(`${t.base}/_oss/put/`));
  const put = await fetch(p.upload_url, { method: 'PUT', headers: { 'Content-Type': p.content_type }, body: Buffer.from('PNGDATA') });
  assert.equal(put.status, 200);
  assert.equal(await (await fetch(p.public_url)).text(), 'PNGDATA');

  const form = new FormData();
  form.append('file', new Blob(['hello']), 'a.txt');
  const up = await (await fetch(`${t.base}/api/upload/file`, { method: 'POST', body: form })).json();
  assert.match(up.url, /^\/uploads\/files\/\d+-a\.txt$/);
  assert.equal(up.files[0].url, up.url);
  assert.equal(await (await fetch(t.base + up.url)).text(), 'hello');

  await t.call('POST', '/_control/config', { body: { presign: 'no_public_url' } });
  assert.equal((await t.call('GET', '/api/oss/presign?filename=a.png', { token })).json.public_url, undefined);
});

test('the version endpoint answers the fixture record, also through a doubled slash', async () => {
  const v = await t.call('GET', '//api/corvel/version');
  assert.equal(v.json.version, '1.5.0');
  assert.deepEqual(v.json.changelog, ['stand-in']);
  await t.call('POST', '/_control/config', { body: { version: { version: '1.6.0', changelog: [] } } });
  assert.equal((await t.call('GET', '/api/corvel/version')).json.version, '1.6.0');
});

test('the unload beacon: plain text without a bearer takes the machine\'s bots offline and is recorded as sent', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  await t.call('POST', '/api/bot/sync', { token, body: { machine_hash: 'test-machine-0001', uid: '100001', bot_ids: ['210000001'] } });
  const beacon = await t.call('POST', '/api/bot/offline', {
    headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, raw: JSON.stringify({ machine_hash: 'test-machine-0001', uid: '100001' }),
  });
  assert.equal(beacon.status, 200);
  const [got] = (await t.call('GET', '/_control/state?part=offline')).json;
  assert.deepEqual([got.machine_hash, got.uid, got.content_type, got.authorization],
    ['test-machine-0001', '100001', 'text/plain;charset=UTF-8', false]);
  const bots = (await t.call('GET', '/_control/state?part=bots')).json;
  assert.equal(bots.find((b) => b.bot_id === '210000001').online, false);
});

test('a user\'s devices: the fixture\'s other machine and the caller\'s own session; removing one ends its token', async () => {
  const r = await t.call('POST', '/api/auth/login', {
    body: { login_type: 'id', account: '100001', password: 'alice-pass-1', machine_hash: 'm-1', device_name: 'test-host', device_os: 'Linux' },
  });
  const token = r.json.token;
  const { sessions } = (await t.call('GET', '/api/users/100001/devices', { token })).json;
  assert.deepEqual(sessions.map((s) => [s.device_name, s.os, s.is_current, s.online_status]), [
    ['other-host', 'Windows 11', false, 'offline'],
    ['test-host', 'Linux', true, 'online'],
  ]);
  assert.deepEqual([sessions[0].brand, sessions[0].model, sessions[0].machine_hash], ['Lenovo', 'ThinkPad X1', 'other-machine-0002']);
  const logs = (await t.call('GET', '/api/users/100001/security-logs', { token })).json.logs;
  assert.deepEqual(logs.map((l) => l.action), ['登录', '新设备验证']);

  assert.equal((await t.call('GET', '/api/communities', { token: 'fixture-other-host-token' })).status, 200);
  await t.call('DELETE', `/api/users/100001/devices/${sessions[0].id}`, { token });
  assert.equal((await t.call('GET', '/api/communities', { token: 'fixture-other-host-token' })).status, 401);
  assert.deepEqual((await t.call('GET', '/api/users/100001/devices', { token })).json.sessions.map((s) => s.device_name), ['test-host']);
});

test('seeded history pages by time; seeded members join the channel and its community', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const seeded = await t.call('POST', '/_control/seed-messages', { body: { channel_id: 'g1001', count: 45, start_ts: 1767700000000, step_ms: 1000, sender_ids: ['100002', '210000001'] } });
  assert.equal(seeded.json.count, 45);
  const newest = (await t.call('GET', '/api/messages/sync?channel_id=g1001&limit=30', { token })).json;
  assert.deepEqual([newest.messages.length, newest.has_more, newest.messages.at(-1).content], [30, true, '消息 45']);
  assert.deepEqual(newest.messages.slice(0, 2).map((m) => [m.senderType, m.senderName]), [['bot', '小助手'], ['user', 'bob']]);
  const before = new Date(newest.messages[0].timestamp).toISOString();
  const older = (await t.call('GET', `/api/messages/sync?channel_id=g1001&limit=30&before=${before}`, { token })).json;
  assert.equal(older.messages.length, 16, 'the 15 seeded ones and the fixture message');
  assert.equal(new Set([...newest.messages, ...older.messages].map((m) => m.id)).size, 46);

  const { ids } = (await t.call('POST', '/_control/seed-members', { body: { channel_id: 'g1001', count: 3 } })).json;
  const members = (await t.call('GET', '/api/channels/g1001/members', { token })).json.data;
  assert.deepEqual(members.slice(-3).map((m) => [m.member_id, m.name, m.permission_level, m.identity_group_id]), ids.map((id, i) => [id, `成员${i + 1}`, 2, null]));
  assert.equal((await t.call('POST', '/_control/seed-messages', { body: { channel_id: 'nope', count: 1 } })).status, 404);
});

test('a friend request answers its id, which cancels it; seeded friend-request notifications can be answered and then leave', async () => {
  const token = await t.login('100001', 'alice-pass-1');
  const sent = await t.call('POST', '/api/friend-requests', { token, body: { to_user_id: '100003', message: 'hi' } });
  const id = sent.json.data.id;
  assert.equal(sent.json.data.request_id, id);
  const again = await t.call('POST', '/api/friend-requests', { token, body: { to_user_id: '100003', message: 'hi' } });
  assert.match(again.json.message, /already exists/);
  assert.equal((await t.call('DELETE', `/api/friend-requests/${id}?from_uid=100001`, { token })).status, 200);
  const pending = (await t.call('GET', '/api/friend-requests/sent/100001', { token })).json.data;
  assert.deepEqual(pending, []);

  const { ids } = (await t.call('POST', '/_control/notifications', { body: { user_id: '100001', count: 3 } })).json;
  const list = (await t.call('GET', '/api/notifications/100001', { token })).json;
  assert.deepEqual(list.map((n) => n.id), [...ids].reverse(), 'newest first');
  assert.ok(list.every((n) => n.type === 'friend_request' && n.isRead === false && n.data.from_user_name.startsWith('申请人')));
  const accept = await t.call('PUT', `/api/friends/100001/${list[0].data.request_id}/accept`, { token });
  assert.equal(accept.status, 200);
  const friends = (await t.call('GET', '/api/users/100001/friends', { token })).json.data;
  assert.ok(friends.some((f) => f.user.id === list[0].data.from_user_id));
  await t.call('PUT', '/api/friend-requests/reject', { token, body: { request_id: list[1].data.request_id, uid: '100001' } });
  const left = (await t.call('GET', '/api/notifications/100001', { token })).json;
  assert.deepEqual(left.map((n) => n.id), [list[2].id], 'answered requests leave the list');
  assert.equal((await t.call('POST', '/_control/notifications', { body: { user_id: 'nobody', count: 1 } })).status, 404);
});
