// The test-only control API under "/_control/". Loopback only, no auth: the server never binds
// to anything but 127.0.0.1.
import { DEFAULT_CONFIG } from './config.mjs';

function entryField(e, field) {
  const f = e.frame && typeof e.frame === 'object' ? e.frame : null;
  const b = e.body && typeof e.body === 'object' ? e.body : null;
  if (f && field in f) return f[field];
  if (b && field in b) return b[field];
  if (e.query && field in e.query) return e.query[field];
  return e[field];
}

function matcher(q) {
  const since = Number(q.since || 0);
  const conds = Object.entries(q).filter(([k]) => k.startsWith('match.')).map(([k, v]) => [k.slice(6), v]);
  return (e) => e.seq > since
    && (!q.kind || e.kind === q.kind)
    && (!q.type || entryField(e, 'type') === q.type)
    && (!q.path || e.path === q.path)
    && (!q.method || e.method === q.method)
    && conds.every(([k, v]) => {
      const got = entryField(e, k);
      return typeof got === 'object' && got !== null ? JSON.stringify(got) === v : String(got) === v;
    });
}

function stateSlice(svc, part) {
  const s = svc.state;
  if (part === 'users') return [...s.users.values()];
  if (part === 'sessions') return [...s.sessions.entries()].map(([token, v]) => ({ token, ...v }));
  if (part?.startsWith('messages:')) return s.messages.get(part.slice(9)) || [];
  if (part === 'sockets') {
    return [...svc.sockets].map((c) => ({ user_id: c.user_id, machine_hash: c.machine_hash, pings: c.pings, last_ping: c.last_ping }));
  }
  if (part === 'bots') return [...s.bots.values()].map((b) => ({ ...b, online: s.botOnline.has(b.bot_id) }));
  if (part === 'uploads') return [...s.uploads.entries()].map(([key, u]) => ({ key, size: u.bytes.length, content_type: u.content_type }));
  if (part === 'notifications') return Object.fromEntries(s.notifications);
  if (part === 'devices') return [...s.devices.values()];
  if (part === 'verifications') return s.verificationSends;
  if (part === 'offline') return s.offlineBeacons;
  return null;
}

function targets(svc, to) {
  if (!to || to.all) return [...svc.sockets].filter((c) => c.user_id);
  return svc.socketsOf(new Set([String(to.user_id)]));
}

export async function control(svc, method, pathname, query, body) {
  const route = `${method} ${pathname}`;
  switch (route) {
    case 'POST /_control/reset':
      svc.reset(body.fixture, body.vars);
      return { body: { ok: true } };
    case 'POST /_control/config':
      for (const k of Object.keys(body)) if (!(k in DEFAULT_CONFIG)) return { status: 400, body: { message: `unknown setting ${k}` } };
      Object.assign(svc.config, body);
      return { body: svc.config };
    case 'POST /_control/message': {
      const m = svc.postMessage(String(body.channel_id), {
        id: body.message_id, sender_id: String(body.sender_id), content: body.content, sender_type: body.sender_type,
        sender_name: body.sender_name, timestamp: body.timestamp, mentioned_ids: body.mentioned_ids, mentions: body.mentions,
      });
      return { body: { message_id: m.id } };
    }
    case 'POST /_control/seed-messages': {
      // Bulk history for paging and long-list checks: stored directly, fanned out to nobody.
      const room = svc.room(String(body.channel_id));
      if (!room) return { status: 404, body: { message: 'unknown channel' } };
      const count = Number(body.count);
      if (!Number.isInteger(count) || count < 0 || count > 100000) return { status: 400, body: { message: 'count must be 0..100000' } };
      const senders = Array.isArray(body.sender_ids) && body.sender_ids.length ? body.sender_ids.map(String) : ['100002'];
      const step = Number(body.step_ms ?? 60000);
      const start = Number(body.start_ts ?? Date.now() - count * step);
      if (!svc.state.messages.has(room.id)) svc.state.messages.set(room.id, []);
      const list = svc.state.messages.get(room.id);
      const ids = [];
      for (let i = 0; i < count; i++) {
        const sender_id = senders[i % senders.length];
        const user = svc.state.users.get(sender_id);
        const bot = svc.state.bots.get(sender_id);
        const timestamp = start + i * step;
        // Time and position: unique within one seeding however fast it runs.
        const m = {
          id: `${timestamp}${String(i).padStart(6, '0')}`, channel_id: room.id, sender_id,
          sender_name: user?.username || bot?.name || '', sender_avatar: user?.avatar ?? bot?.avatar_url ?? '',
          sender_type: bot ? 'bot' : 'user', content: `消息 ${i + 1}`, timestamp,
          quoted_id: null, mentioned_ids: [], mentions: [], is_pinned: false,
        };
        list.push(m);
        ids.push(m.id);
      }
      return { body: { count, first_id: ids[0] ?? null, last_id: ids.at(-1) ?? null } };
    }
    case 'POST /_control/seed-members': {
      // New plain users joined to a channel (and to its community with level 2 and no identity group).
      const room = svc.room(String(body.channel_id));
      if (!room) return { status: 404, body: { message: 'unknown channel' } };
      const count = Number(body.count);
      if (!Number.isInteger(count) || count < 0 || count > 100000) return { status: 400, body: { message: 'count must be 0..100000' } };
      const community = room.community_id ? svc.state.communities.get(room.community_id) : null;
      const ids = [];
      for (let i = 0; i < count; i++) {
        const id = String(svc.state.nextUserId());
        svc.state.users.set(id, { id, username: `成员${i + 1}`, password: null, phone: '', email: '', avatar: '', bio: '', status: 'online', exp: 0, require_2fa: false });
        room.members.push(id);
        community?.members.push({ user_id: id, role: 'member', permission_level: 2, identity_group_id: null, joined_at: new Date(0).toISOString(), sort_order: community.members.length });
        ids.push(id);
      }
      return { body: { ids } };
    }
    case 'POST /_control/notifications': {
      // Unread notifications for one user, newest first. Friend requests come from new users, each with a
      // pending request, so accepting or rejecting one works as for a real request.
      const uid = String(body.user_id ?? '');
      if (!svc.state.users.has(uid)) return { status: 404, body: { message: 'unknown user' } };
      const count = Number(body.count);
      if (!Number.isInteger(count) || count < 0 || count > 10000) return { status: 400, body: { message: 'count must be 0..10000' } };
      const kind = String(body.kind ?? 'friend_request');
      const s = svc.state;
      const list = s.notifications.get(uid) || [];
      const ids = [];
      for (let i = 0; i < count; i++) {
        const created_at = new Date(Date.now() - (count - i) * 1000).toISOString();
        const n = { id: `n${s.nextSeq()}`, type: kind, isRead: false, createdAt: created_at, data: { message: `通知 ${i + 1}`, created_at } };
        if (kind === 'friend_request') {
          const from = String(s.nextUserId());
          s.users.set(from, { id: from, username: `申请人${i + 1}`, password: null, phone: '', email: '', avatar: '', bio: '', status: 'online', exp: 0, require_2fa: false });
          const request_id = `r${s.nextSeq()}`;
          s.friendRequests.push({ request_id, from_user_id: from, to_user_id: uid, message: `你好，我是申请人${i + 1}`, status: 'pending', created_at });
          n.data = { request_id, from_user_id: from, from_user_name: `申请人${i + 1}`, from_user_avatar: '', message: `你好，我是申请人${i + 1}`, created_at };
        }
        list.unshift(n);
        ids.push(n.id);
      }
      s.notifications.set(uid, list);
      return { body: { ids } };
    }
    case 'POST /_control/frame': {
      let sent = 0;
      for (const c of targets(svc, body.to)) if (svc.send(c, body.frame)) sent++;
      return { body: { sent } };
    }
    case 'POST /_control/event': {
      const { to, ...frame } = body;
      let sent = 0;
      for (const c of targets(svc, to)) if (svc.send(c, frame)) sent++;
      return { body: { sent } };
    }
    case 'POST /_control/mp': {
      const bot = svc.state.bots.get(String(body.bot_id));
      if (!bot) return { status: 404, body: { message: 'unknown bot' } };
      const frame = {
        type: 'mp_message', mp_msg_id: body.mp_msg_id, bot_id: body.bot_id, agent_id: body.agent_id,
        channel_key: body.channel_key, from_openid: body.from_openid ?? 'openid-standin',
        msg_type: body.msg_type ?? 'text', content: body.content,
      };
      return { body: { sent: svc.sendToUsers(new Set([bot.owner]), frame) } };
    }
    case 'POST /_control/close': {
      let closed = 0;
      for (const c of [...svc.sockets]) {
        if (body.user_id === undefined || c.user_id === String(body.user_id)) { c.ws.close(1001, 'closed by test'); closed++; }
      }
      return { body: { closed } };
    }
    case 'POST /_control/fault': {
      if (!body.path_regex || !body.status) return { status: 400, body: { message: 'path_regex and status are required' } };
      const id = ++svc.faultSeq;
      svc.faults.push({ id, method: body.method, path_regex: body.path_regex, query_regex: body.query_regex, status: body.status, body: body.body,
        times: body.times ?? 1, delay_ms: body.delay_ms ?? 0 });
      return { body: { id } };
    }
    case 'DELETE /_control/fault':
      svc.faults = [];
      return { body: { ok: true } };
    case 'POST /_control/expire-sessions': {
      let expired = 0;
      for (const [token, sess] of [...svc.state.sessions]) {
        if (body.user_id === undefined || sess.user_id === String(body.user_id)) { svc.state.sessions.delete(token); expired++; }
      }
      return { body: { expired } };
    }
    case 'GET /_control/log': {
      const test = matcher(query);
      const entries = svc.log.filter(test);
      return { body: { next: svc.seq, entries } };
    }
    case 'GET /_control/wait': {
      const test = matcher(query);
      const found = svc.log.find(test);
      if (found) return { body: found };
      const timeout = Math.min(Number(query.timeout_ms || 5000), 60000);
      return new Promise((resolve) => {
        const w = {
          test,
          resolve: (e) => { clearTimeout(w.timer); svc.waiters.delete(w); resolve({ body: e }); },
          cancel: () => { clearTimeout(w.timer); svc.waiters.delete(w); resolve({ status: 408, body: { timeout: true } }); },
        };
        w.timer = setTimeout(w.cancel, timeout);
        svc.waiters.add(w);
      });
    }
    case 'GET /_control/state': {
      const slice = stateSlice(svc, query.part);
      if (slice === null) return { status: 400, body: { message: `unknown part ${query.part}` } };
      return { body: slice };
    }
    default:
      return { status: 404, body: { message: `Not Found: ${route}` } };
  }
}
