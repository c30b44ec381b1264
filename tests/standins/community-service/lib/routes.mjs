// REST routes of the stand-in. Fixed segments come before parameter routes that would match the
// same path ("/api/channels/unread-batch" before "/api/channels/:id", and so on): the first
// route in table order whose method and path match wins.
import { randomBytes } from 'node:crypto';
import { HttpError } from './errors.mjs';

const UNAUTHORIZED = '未登录或登录已过期';
const FORBIDDEN = '无权操作';

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml',
  bmp: 'image/bmp', mp4: 'video/mp4', webm: 'video/webm', mov: 'video/quicktime', mp3: 'audio/mpeg', wav: 'audio/wav',
  ogg: 'audio/ogg', pdf: 'application/pdf', zip: 'application/zip', txt: 'text/plain', md: 'text/markdown',
  json: 'application/json',
};
const mimeOf = (name) => MIME[String(name).split('.').pop().toLowerCase()] || 'application/octet-stream';

// ---- guards ------------------------------------------------------------------------------------
function need(ctx) {
  if (!ctx.user) throw new HttpError(401, UNAUTHORIZED);
  ctx.session.last_active = new Date().toISOString();
  return ctx.user;
}
function self(ctx, id) {
  need(ctx);
  if (String(id) !== ctx.user) throw new HttpError(403, FORBIDDEN);
  return ctx.user;
}
function community(ctx, id) {
  const c = ctx.s.communities.get(id);
  if (!c) throw new HttpError(404, '社区不存在');
  return c;
}
function membership(c, uid) {
  return c.members.find((m) => m.user_id === uid) || null;
}
function level(ctx, c, min) {
  need(ctx);
  const m = membership(c, ctx.user);
  if (!m) throw new HttpError(403, '不是社区成员');
  if (m.permission_level < min) throw new HttpError(403, '权限不足');
  return m;
}
function ownsBot(ctx, id) {
  const b = ctx.s.bots.get(id);
  return b && b.owner === ctx.user;
}
function room(ctx, id) {
  const r = ctx.svc.room(id);
  if (!r) throw new HttpError(404, '频道不存在');
  return r;
}
function roomMember(ctx, id) {
  need(ctx);
  const r = room(ctx, id);
  const inRoom = r.members.includes(ctx.user) || r.members.some((m) => ownsBot(ctx, m));
  const inCommunity = r.community_id && membership(ctx.s.communities.get(r.community_id), ctx.user);
  if (!inRoom && !inCommunity) throw new HttpError(403, '不是频道成员');
  return r;
}
function userRecord(ctx, id) {
  const u = ctx.s.users.get(String(id));
  if (!u) throw new HttpError(404, '用户不存在');
  return u;
}

// ---- small helpers -----------------------------------------------------------------------------
const iso = (t) => new Date(t).toISOString();
const mask = (text, kind) => {
  if (!text) return '';
  if (kind === 'phone') return `${text.slice(0, 3)}****${text.slice(-4)}`;
  const [name, host] = text.split('@');
  return `${name[0]}***@${host}`;
};
const publicUser = (u) => ({ id: u.id, username: u.username, avatar: u.avatar, status: u.status });
const code = (ctx) => String(ctx.svc.config.verification_code);
const securityLog = (ctx, uid, action) => {
  const list = ctx.s.securityLogs.get(uid) || [];
  list.unshift({ id: `l${ctx.s.nextSeq()}`, action, created_at: iso(Date.now()) });
  ctx.s.securityLogs.set(uid, list);
};
const knownDevice = (ctx, uid, hash) => ctx.s.knownDevices.get(uid)?.has(hash);
const addKnownDevice = (ctx, uid, hash) => {
  if (!hash) return;
  if (!ctx.s.knownDevices.has(uid)) ctx.s.knownDevices.set(uid, new Set());
  ctx.s.knownDevices.get(uid).add(hash);
};
const signIn = (ctx, u, body, action = '登录') => {
  addKnownDevice(ctx, u.id, body.machine_hash);
  securityLog(ctx, u.id, action);
  const token = ctx.svc.openSession(u.id, body);
  return { token, user: publicUser(u) };
};

// The experience arithmetic the pages use for their title bar.
export function levelFromExp(total) {
  const titles = ['新手', '青禾', '学徒', '匠人', '精英', '高手', '大牛', '大师', '宗师', '传奇', '大宗师'];
  const f = [0.10, 0.15, 0.20, 0.25, 0.30];
  let r = total;
  let lv = 0;
  for (let t = 0; t < 10; t++) {
    const span = Math.floor((t + 1) ** 3 * 50);
    for (const k of f) {
      const m = Math.floor(span * k);
      if (r < m) return { level: lv, title: titles[t], xp_in_level: r, xp_for_level: m };
      r -= m;
      lv += 1;
    }
  }
  return { level: 50, title: '大宗师', xp_in_level: 0, xp_for_level: 0 };
}

function emitCommunityChanged(ctx, c, extraUsers = []) {
  const users = new Set(c.members.filter((m) => !ctx.svc.isBot(m.user_id)).map((m) => m.user_id));
  for (const u of extraUsers) users.add(u);
  ctx.svc.sendToUsers(users, { type: 'community_changed', community_id: c.id });
}

function channelNode(ch) {
  return {
    id: ch.id, name: ch.name, type: ch.type || 'group', category_id: ch.category_id ?? null,
    description: ch.description, allow_bot_at_members: ch.allow_bot_at_members,
  };
}

function memberEntry(ctx, c, id) {
  const bot = ctx.s.bots.get(id);
  const u = ctx.s.users.get(id);
  const m = c ? membership(c, id) : null;
  const group = c && m?.identity_group_id ? c.identity_groups.find((g) => g.id === m.identity_group_id) : null;
  return {
    member_id: id, user_id: id,
    name: bot ? bot.name : u?.username ?? '', username: bot ? bot.name : u?.username ?? '',
    member_type: bot ? 'bot' : 'user', avatar: bot ? bot.avatar_url : u?.avatar ?? '',
    permission_level: m?.permission_level ?? 2, identity_group_id: m?.identity_group_id ?? null,
    identity_group_name: group?.name ?? null, identity_group_color: group?.color ?? null,
    identity_group_sort_order: group?.sort_order ?? null, online_status: onlineOf(ctx, id),
  };
}

function onlineOf(ctx, id) {
  if (ctx.s.bots.has(id)) return ctx.s.botOnline.has(id) ? 'online' : 'offline';
  const p = ctx.s.presence.get(id);
  return p && Date.now() - p.at < 90000 ? p.status : 'offline';
}

function wireMessage(m) {
  return {
    id: m.id, senderId: m.sender_id, senderName: m.sender_name, senderAvatar: m.sender_avatar,
    senderType: m.sender_type, content: m.content, timestamp: m.timestamp, quotedId: m.quoted_id,
    mentionedIds: m.mentioned_ids, userXp: m.user_xp ?? null, isPinned: m.is_pinned,
    mentions: (m.mentions || []).map((x) => ({ user_id: x.user_id, name: x.name, offset: x.offset, length: x.length })),
  };
}

function lastMessageAt(ctx, cv) {
  const list = ctx.s.messages.get(cv.id) || [];
  const t = list.length ? list[list.length - 1].timestamp : null;
  if (t === null) return null;
  return ctx.svc.config.times_as_ms ? t : iso(t);
}

function unreadFor(ctx, r, uid) {
  const list = ctx.s.messages.get(r.id) || [];
  const lastRead = r.last_read[uid];
  const idx = lastRead ? list.findIndex((m) => m.id === lastRead) : -1;
  return list.slice(idx + 1).filter((m) => m.sender_id !== uid).length;
}

function conversationEntry(ctx, cv, uid) {
  const list = ctx.s.messages.get(cv.id) || [];
  const peer = cv.dm_type === 'dm' ? cv.members.find((m) => m !== uid) ?? uid : null;
  const peerBot = peer && ctx.s.bots.get(peer);
  const peerUser = peer && ctx.s.users.get(peer);
  return {
    id: cv.id, peer_id: peer, display_name: peerBot?.name ?? peerUser?.username ?? null,
    display_avatar: peerBot?.avatar_url ?? peerUser?.avatar ?? cv.avatar ?? '', name: cv.name, avatar: cv.avatar || '',
    last_message: list.length ? list[list.length - 1].content : '', last_message_at: lastMessageAt(ctx, cv),
    unread_count: unreadFor(ctx, cv, uid), creator_id: cv.creator_id, member_count: cv.members.length,
    dm_type: cv.dm_type,
  };
}

function notify(ctx, uid, n) {
  const list = ctx.s.notifications.get(uid) || [];
  list.unshift(n);
  ctx.s.notifications.set(uid, list);
}

// An answered friend request leaves the receiver's notifications.
function answered(ctx, uid, r) {
  ctx.s.notifications.set(uid, (ctx.s.notifications.get(uid) || []).filter((n) => n.data?.request_id !== r.request_id));
}

function botRecord(b) {
  return { bot_id: b.bot_id, name: b.name, avatar_url: b.avatar_url, status: b.status, token: b.token, create_time: b.create_time };
}

function newConversation(ctx, { id, dm_type, name, creator_id, members }) {
  const cv = { id, dm_type, name: name ?? null, avatar: '', creator_id, members: [...new Set(members)], last_read: {} };
  ctx.s.conversations.set(id, cv);
  const event = dm_type === 'group' ? { type: 'new_group', group_id: id } : { type: 'new_dm', dm_id: id };
  ctx.svc.sendToUsers(ctx.svc.audience(cv), event);
  return cv;
}

function userDmId(a, b) {
  const [x, y] = [a, b].sort();
  return `99${x}${y}`;
}

function nextGroupId(ctx, creator) {
  for (let n = 1; n < 100; n++) {
    const suffix = String(n).padStart(2, '0');
    if (/9[59]/.test(suffix)) continue;
    const id = `${creator}95${suffix}`;
    if (!ctx.s.conversations.has(id)) return id;
  }
  throw new HttpError(400, '群聊数量已达上限');
}

function nextId(ctx, prefix) {
  return `${prefix}${ctx.s.nextSeq()}`;
}

function validateMessage(ctx, content) {
  if (typeof content !== 'string' || !content.trim()) throw new HttpError(400, '消息内容不能为空');
  if ((ctx.svc.config.banned_words || []).some((w) => w && content.includes(w))) throw new HttpError(400, '消息包含违规内容');
}

async function storeUpload(ctx, folder) {
  const file = ctx.form?.get('file');
  if (!file || typeof file === 'string') throw new HttpError(400, 'Upload failed');
  const bytes = Buffer.from(await file.arrayBuffer());
  const key = `${ctx.s.nextSeq()}-${encodeURIComponent(file.name)}`;
  const url = `/uploads/${folder}/${key}`;
  ctx.s.uploads.set(url, { bytes, content_type: file.type || mimeOf(file.name) });
  return { url, name: file.name };
}

// ---- the table ---------------------------------------------------------------------------------
export const routes = [
  // Sign-in and registration
  ['POST', '/api/auth/login', (ctx) => {
    const b = ctx.body;
    const byType = { id: (u) => u.id, email: (u) => u.email, phone: (u) => u.phone };
    const key = byType[b.login_type];
    const u = key && [...ctx.s.users.values()].find((x) => x.password !== null && key(x) && key(x) === String(b.account ?? ''));
    if (b.login_type === 'phone' && b.code !== undefined) {
      if (!u) throw new HttpError(400, '账号或密码错误');
      if (String(b.code) !== code(ctx)) throw new HttpError(400, '验证码错误');
    } else if (!u || u.password !== b.password) {
      throw new HttpError(400, '账号或密码错误');
    }
    if (u.require_2fa && !knownDevice(ctx, u.id, b.machine_hash)) {
      const challenge = randomBytes(16).toString('hex');
      ctx.s.challenges.set(challenge, { user_id: u.id, attempts: 3, expires: Date.now() + 180000, machine_hash: b.machine_hash, login: b });
      const methods = [];
      if (u.phone) methods.push({ type: 'phone', target: null, masked_target: mask(u.phone, 'phone') });
      if (u.email) methods.push({ type: 'email', target: u.email, masked_target: mask(u.email, 'email') });
      return { requires_2fa: true, challenge_token: challenge, available_methods: methods, default_method: methods[0]?.type ?? 'phone' };
    }
    return signIn(ctx, u, b);
  }],
  ['POST', '/api/auth/verify-device', (ctx) => {
    const c = ctx.s.challenges.get(String(ctx.body.challenge_token ?? ''));
    if (!c || c.expires < Date.now() || c.attempts <= 0) throw new HttpError(400, '验证已过期，请重新登录');
    if (String(ctx.body.code) !== code(ctx)) {
      c.attempts -= 1;
      if (c.attempts <= 0) ctx.s.challenges.delete(String(ctx.body.challenge_token));
      throw new HttpError(400, `验证码错误，剩余 ${c.attempts} 次`);
    }
    ctx.s.challenges.delete(String(ctx.body.challenge_token));
    return signIn(ctx, ctx.s.users.get(c.user_id), c.login, '新设备验证');
  }],
  ['POST', '/api/auth/verification/send', (ctx) => {
    ctx.s.verificationSends.push({ target: ctx.body.target, verification_type: ctx.body.verification_type, t: Date.now() });
    return { success: true };
  }],
  ['POST', '/api/auth/verification/verify', (ctx) => ({ valid: String(ctx.body.code) === code(ctx) })],
  ['GET', '/api/auth/phone/check', (ctx) => ({ registered: [...ctx.s.users.values()].some((u) => u.phone && u.phone === ctx.query.phone) })],
  ['GET', '/api/auth/invite/validate', (ctx) => (ctx.s.inviteCodes.has(ctx.query.code)
    ? { valid: true, message: '邀请码有效' } : { valid: false, message: '邀请码无效或已失效' })],
  ['POST', '/api/auth/register', (ctx) => {
    const b = ctx.body;
    if ([...ctx.s.users.values()].some((u) => u.phone && u.phone === b.phone)) throw new HttpError(400, '手机号已注册');
    if (String(b.code) !== code(ctx)) throw new HttpError(400, '验证码错误');
    if (!ctx.s.inviteCodes.has(b.invite_code)) throw new HttpError(400, '邀请码无效或已失效');
    const id = String(ctx.s.nextUserId());
    const u = { id, username: `user${id}`, password: b.password, phone: b.phone, email: '', avatar: '', exp: 0, status: 'online', bio: '', require_2fa: false };
    ctx.s.users.set(id, u);
    return signIn(ctx, u, b);
  }],

  // Account and security
  ['GET', '/api/users/search', (ctx) => {
    need(ctx);
    const q = String(ctx.query.q ?? '').toLowerCase();
    return [...ctx.s.users.values()].filter((u) => u.password !== null && q && (u.id.includes(q) || u.username.toLowerCase().includes(q)))
      .map((u) => ({ id: u.id, username: u.username, avatar: u.avatar }));
  }],
  ['GET', '/api/users/:id/security-status', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    return { twofa_bound: Boolean(u.phone || u.email) };
  }],
  ['GET', '/api/users/:id/account', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    return { id: u.id, username: u.username, phone: u.phone || '', email: u.email || '' };
  }],
  ['DELETE', '/api/users/:id/account', (ctx) => {
    const uid = self(ctx, ctx.params.id);
    ctx.s.users.delete(uid);
    for (const [t, sess] of [...ctx.s.sessions]) if (sess.user_id === uid) ctx.s.sessions.delete(t);
    return { success: true };
  }],
  ['GET', '/api/users/:id/contact', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    return { has_phone: Boolean(u.phone), has_email: Boolean(u.email), phone: mask(u.phone, 'phone'), email: mask(u.email, 'email') };
  }],
  ['PUT', '/api/users/:id/phone', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    if (String(ctx.body.code) !== code(ctx)) throw new HttpError(400, '验证码错误');
    u.phone = String(ctx.body.phone ?? '');
    securityLog(ctx, u.id, '绑定手机');
    return { success: true };
  }],
  ['PUT', '/api/users/:id/email', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    if (String(ctx.body.code) !== code(ctx)) throw new HttpError(400, '验证码错误');
    u.email = String(ctx.body.email ?? '');
    securityLog(ctx, u.id, '绑定邮箱');
    return { success: true };
  }],
  ['PUT', '/api/users/:id/password', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    if (ctx.body.code !== undefined) {
      if (String(ctx.body.code) !== code(ctx)) throw new HttpError(400, '验证码错误');
    } else if (ctx.body.old_password !== u.password) throw new HttpError(400, '原密码错误');
    u.password = ctx.body.new_password;
    securityLog(ctx, u.id, '修改密码');
    return { success: true };
  }],
  ['POST', '/api/users/:id/password/reset-code', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    if (ctx.query.method === 'email' ? !u.email : !u.phone) throw new HttpError(400, ctx.query.method === 'email' ? '未绑定邮箱' : '未绑定手机');
    ctx.s.verificationSends.push({ target: ctx.query.method === 'email' ? u.email : u.phone, verification_type: ctx.query.method, t: Date.now() });
    return { success: true };
  }],
  ['GET', '/api/users/:id/devices', (ctx) => {
    const uid = self(ctx, ctx.params.id);
    const sessions = [...ctx.s.sessions.entries()].filter(([, v]) => v.user_id === uid).map(([t, v]) => ({
      id: v.id, machine_hash: v.machine_hash, is_current: t === ctx.token, device_name: v.device_name,
      device: v.device_name, os: v.os, brand: v.brand ?? '', model: v.model ?? '', online_status: v.online_status ?? 'online',
      ip: v.ip ?? '127.0.0.1', last_active: v.last_active,
    }));
    return { sessions };
  }],
  ['DELETE', '/api/users/:id/devices/:sid', (ctx) => {
    const uid = self(ctx, ctx.params.id);
    for (const [t, v] of [...ctx.s.sessions]) if (v.user_id === uid && v.id === ctx.params.sid) ctx.s.sessions.delete(t);
    return { success: true };
  }],
  ['POST', '/api/users/:id/sessions', (ctx) => {
    self(ctx, ctx.params.id);
    Object.assign(ctx.session, { machine_hash: ctx.body.machine_hash ?? '', os: ctx.body.os ?? '', device_name: ctx.body.device_name ?? '' });
    return { success: true, session_id: ctx.session.id };
  }],
  ['DELETE', '/api/users/:id/sessions', (ctx) => {
    const uid = self(ctx, ctx.params.id);
    for (const [t, v] of [...ctx.s.sessions]) if (v.user_id === uid && t !== ctx.token) ctx.s.sessions.delete(t);
    return { success: true };
  }],
  ['GET', '/api/users/:id/security-logs', (ctx) => ({ logs: ctx.s.securityLogs.get(self(ctx, ctx.params.id)) || [] })],

  // Profile, experience and presence
  ['GET', '/api/users/:id/xp', (ctx) => {
    need(ctx);
    const u = userRecord(ctx, ctx.params.id);
    return { exp: u.exp, ...levelFromExp(u.exp) };
  }],
  ['PUT', '/api/users/:id/xp', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    u.exp += Number(ctx.body.amount) || 0;
    return { exp: u.exp };
  }],
  ['PUT', '/api/users/:id/avatar', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    u.avatar = String(ctx.body.avatar ?? '');
    return { avatar: u.avatar };
  }],
  ['GET', '/api/users/:id/profile', (ctx) => {
    need(ctx);
    const u = userRecord(ctx, ctx.params.id);
    return { id: u.id, username: u.username, avatar: u.avatar, bio: u.bio, status: u.status };
  }],
  ['PUT', '/api/users/:id/profile', (ctx) => {
    const u = userRecord(ctx, self(ctx, ctx.params.id));
    for (const k of ['username', 'status', 'bio']) if (ctx.body[k] !== undefined) u[k] = String(ctx.body[k]);
    return { success: true };
  }],
  ['GET', '/api/users/:id/friends', (ctx) => {
    const uid = self(ctx, ctx.params.id);
    const data = ctx.s.friendships.filter((f) => f.users.includes(uid)).map((f) => {
      const other = ctx.s.users.get(f.users.find((x) => x !== uid));
      return { friendship_id: f.id, user: { id: other?.id, username: other?.username, avatar: other?.avatar, online_status: onlineOf(ctx, other?.id) } };
    });
    return { data };
  }],
  ['POST', '/api/online-status/heartbeat', (ctx) => {
    const uid = self(ctx, ctx.body.user_id);
    const status = String(ctx.body.status ?? 'online');
    const before = ctx.s.presence.get(uid)?.status;
    ctx.s.presence.set(uid, { status, at: Date.now() });
    if (before !== undefined && before !== status) {
      for (const c of ctx.s.communities.values()) {
        if (!membership(c, uid)) continue;
        const users = new Set(c.members.map((m) => m.user_id).filter((id) => id !== uid && !ctx.svc.isBot(id)));
        ctx.svc.sendToUsers(users, { type: 'member_status_change', name: ctx.s.users.get(uid)?.username, status, community_id: c.id, user_id: uid });
      }
    }
    return { success: true };
  }],
  ['POST', '/api/online-status/batch', (ctx) => {
    need(ctx);
    const data = {};
    for (const id of ctx.body.user_ids || []) data[id] = onlineOf(ctx, String(id));
    for (const id of ctx.body.bot_ids || []) data[id] = ctx.s.botOnline.has(String(id)) ? 'online' : 'offline';
    return { data };
  }],
  ['GET', '/api/online-status/:id', (ctx) => { need(ctx); return { status: onlineOf(ctx, ctx.params.id) }; }],
  ['POST', '/api/bot/sync', (ctx) => {
    const uid = self(ctx, ctx.body.uid);
    const ids = (ctx.body.bot_ids || []).map(String);
    if (ids.some((id) => ctx.s.bots.get(id)?.owner !== uid)) throw new HttpError(403, FORBIDDEN);
    for (const id of ids) ctx.s.botOnline.add(id);
    const dev = ctx.s.devices.get(ctx.body.machine_hash);
    if (dev) dev.machine_status = 'online';
    return { success: true };
  }],
  ['POST', '/api/bot/heartbeat', (ctx) => { self(ctx, ctx.body.uid); return { success: true }; }],
  // The unload beacon carries no bearer token and may come as text/plain holding JSON.
  ['POST', '/api/bot/offline', (ctx) => {
    const b = ctx.body;
    ctx.s.offlineBeacons.push({
      machine_hash: b.machine_hash, uid: b.uid, t: Date.now(),
      content_type: ctx.headers['content-type'] || '', authorization: ctx.headers.authorization !== undefined,
    });
    for (const bot of ctx.s.bots.values()) {
      if (bot.owner === String(b.uid) && bot.device_id === b.machine_hash) ctx.s.botOnline.delete(bot.bot_id);
    }
    const dev = ctx.s.devices.get(b.machine_hash);
    if (dev && dev.owner === String(b.uid)) dev.machine_status = 'offline';
    return { success: true };
  }],
  ['POST', '/api/user/bots/migrate-device', (ctx) => {
    const uid = self(ctx, ctx.body.uid);
    for (const id of ctx.body.bot_ids || []) {
      const b = ctx.s.bots.get(String(id));
      if (b && b.owner === uid) b.device_id = ctx.body.new_device_id;
    }
    return { success: true };
  }],

  // Communities
  ['GET', '/api/communities', (ctx) => {
    const uid = need(ctx);
    return [...ctx.s.communities.values()].filter((c) => membership(c, uid))
      .sort((a, b) => membership(a, uid).sort_order - membership(b, uid).sort_order)
      .map((c) => ({ id: c.id, name: c.name, avatar: c.avatar, owner_id: c.owner_id, sort_order: membership(c, uid).sort_order }));
  }],
  ['GET', '/api/guilds/user/:uid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    return [...ctx.s.communities.values()].filter((c) => membership(c, uid)).map((c) => {
      const m = membership(c, uid);
      return { id: c.id, role: m.role, permission_level: m.permission_level };
    });
  }],
  ['POST', '/api/communities', (ctx) => {
    const uid = self(ctx, ctx.body.owner_id);
    const id = nextId(ctx, 'c');
    const c = {
      id, name: String(ctx.body.name ?? ''), avatar: String(ctx.body.avatar ?? ''), owner_id: uid,
      members: [{ user_id: uid, role: 'owner', permission_level: 5, identity_group_id: null, joined_at: iso(Date.now()), sort_order: 1000 }],
      identity_groups: [{ id: nextId(ctx, 'ig'), name: '机器人', color: '#6366F1', is_default_bot: true, sort_order: 0 }],
      categories: [], channel_order: [],
    };
    ctx.s.communities.set(id, c);
    emitCommunityChanged(ctx, c);
    return { data: { id, name: c.name, avatar: c.avatar, owner_id: uid } };
  }],
  ['PUT', '/api/communities/reorder', (ctx) => {
    const uid = need(ctx);
    for (const it of ctx.body.items || []) {
      const c = ctx.s.communities.get(String(it.id));
      const m = c && membership(c, uid);
      if (m) m.sort_order = Number(it.sort_order);
    }
    return { success: true };
  }],
  ['PUT', '/api/communities/:id', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    if (ctx.body.name !== undefined) c.name = String(ctx.body.name);
    if (ctx.body.avatar !== undefined) c.avatar = String(ctx.body.avatar);
    emitCommunityChanged(ctx, c);
    return { data: { id: c.id, name: c.name, avatar: c.avatar, owner_id: c.owner_id } };
  }],
  ['DELETE', '/api/communities/:id', (ctx) => {
    const c = community(ctx, ctx.params.id);
    need(ctx);
    if (c.owner_id !== ctx.user) throw new HttpError(403, FORBIDDEN);
    emitCommunityChanged(ctx, c);
    for (const ch of c.channel_order) ctx.s.channels.delete(ch);
    ctx.s.communities.delete(c.id);
    return { success: true };
  }],
  ['GET', '/api/communities/:id/members', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    const data = c.members.map((m) => {
      const bot = ctx.s.bots.get(m.user_id);
      const u = ctx.s.users.get(m.user_id);
      const g = c.identity_groups.find((x) => x.id === m.identity_group_id);
      return {
        user_id: m.user_id, username: bot ? bot.name : u?.username, name: bot ? bot.name : u?.username, role: m.role,
        user_type: bot ? 'bot' : 'user', avatar: bot ? bot.avatar_url : u?.avatar, online_status: onlineOf(ctx, m.user_id),
        permission_level: m.permission_level, identity_group_id: m.identity_group_id, identity_group_color: g?.color ?? null,
        joined_at: m.joined_at,
      };
    });
    return { data };
  }],
  ['POST', '/api/communities/:id/invite', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    const who = String(ctx.body.username ?? '');
    const found = [...ctx.s.users.values()].find((u) => u.password !== null && [u.id, u.email, u.phone, u.username].includes(who));
    if (!found) throw new HttpError(400, '用户不存在');
    const letters = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
    const inviteCode = Array.from(randomBytes(6), (b) => letters[b % letters.length]).join('');
    return { invite_code: inviteCode, expire_at: iso(Date.now() + 7 * 86400000) };
  }],
  ['DELETE', '/api/communities/:id/members/:uid', (ctx) => {
    const c = community(ctx, ctx.params.id);
    const me = level(ctx, c, 0);
    const target = membership(c, ctx.params.uid);
    if (!target) throw new HttpError(404, '成员不存在');
    if (ctx.params.uid !== ctx.user && me.permission_level <= target.permission_level) throw new HttpError(403, '权限不足');
    c.members = c.members.filter((m) => m !== target);
    for (const id of c.channel_order) {
      const ch = ctx.s.channels.get(id);
      if (ch) ch.members = ch.members.filter((x) => x !== ctx.params.uid);
    }
    emitCommunityChanged(ctx, c, [ctx.params.uid]);
    return { success: true };
  }],
  ['PUT', '/api/communities/:id/members/:mid/role', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 5);
    const m = membership(c, ctx.params.mid);
    if (!m) throw new HttpError(404, '成员不存在');
    m.role = String(ctx.body.role ?? m.role);
    return { success: true };
  }],
  ['GET', '/api/communities/:id/bots', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    return { data: c.members.filter((m) => ctx.svc.isBot(m.user_id)).map((m) => {
      const b = ctx.s.bots.get(m.user_id);
      return { bot_id: b.bot_id, name: b.name, avatar_url: b.avatar_url };
    }) };
  }],
  ['POST', '/api/communities/:id/bots', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    const botId = String(ctx.body.bot_id ?? '');
    if (!ownsBot(ctx, botId)) throw new HttpError(403, FORBIDDEN);
    if (!membership(c, botId)) {
      const g = c.identity_groups.find((x) => x.is_default_bot);
      c.members.push({ user_id: botId, role: 'bot', permission_level: 2, identity_group_id: g?.id ?? null, joined_at: iso(Date.now()), sort_order: 0 });
    }
    const wanted = Array.isArray(ctx.body.channel_ids) && ctx.body.channel_ids.length ? ctx.body.channel_ids.map(String) : c.channel_order;
    for (const id of wanted) {
      const ch = ctx.s.channels.get(id);
      if (!ch || ch.community_id !== c.id || ch.members.includes(botId)) continue;
      ch.members.push(botId);
      ctx.svc.sendToUsers(ctx.svc.audience(ch), { type: 'member_joined', community_id: c.id, channel_id: ch.id, joined_member_ids: [botId] });
    }
    return { success: true };
  }],
  ['DELETE', '/api/communities/:id/bots/:botId', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    c.members = c.members.filter((m) => m.user_id !== ctx.params.botId);
    for (const id of c.channel_order) {
      const ch = ctx.s.channels.get(id);
      if (ch) ch.members = ch.members.filter((x) => x !== ctx.params.botId);
    }
    return { success: true };
  }],
  ['POST', '/api/communities/:id/transfer', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 5);
    const target = membership(c, String(ctx.body.target_user_id ?? ''));
    if (!target) throw new HttpError(404, '成员不存在');
    const me = membership(c, ctx.user);
    Object.assign(me, { role: 'admin', permission_level: 4 });
    Object.assign(target, { role: 'owner', permission_level: 5 });
    c.owner_id = target.user_id;
    return { success: true };
  }],

  // Identity groups and member permissions
  ['GET', '/api/communities/:id/identity-groups', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    // A group without a sort order (older records) comes last.
    const order = (g) => g.sort_order ?? Number.MAX_SAFE_INTEGER;
    return { data: [...c.identity_groups].sort((a, b) => order(a) - order(b)) };
  }],
  ['POST', '/api/communities/:id/identity-groups', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    const name = String(ctx.body.name ?? '');
    if (c.identity_groups.some((g) => g.name === name)) throw new HttpError(400, '身份组名称不可重复');
    const g = { id: nextId(ctx, 'ig'), name, color: String(ctx.body.color ?? ''), is_default_bot: false, sort_order: c.identity_groups.length };
    c.identity_groups.push(g);
    return { data: g };
  }],
  ['PUT', '/api/communities/:id/identity-groups/reorder', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    (ctx.body.group_ids || []).forEach((id, i) => {
      const g = c.identity_groups.find((x) => x.id === String(id));
      if (g) g.sort_order = i;
    });
    return { success: true };
  }],
  ['PUT', '/api/communities/:id/identity-groups/:gid', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    const g = c.identity_groups.find((x) => x.id === ctx.params.gid);
    if (!g) throw new HttpError(404, '身份组不存在');
    if (g.is_default_bot) throw new HttpError(400, '默认身份组不可修改');
    const name = ctx.body.name !== undefined ? String(ctx.body.name) : g.name;
    if (c.identity_groups.some((x) => x !== g && x.name === name)) throw new HttpError(400, '身份组名称不可重复');
    g.name = name;
    if (ctx.body.color !== undefined) g.color = String(ctx.body.color);
    return { data: g };
  }],
  ['DELETE', '/api/communities/:id/identity-groups/:gid', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 4);
    const g = c.identity_groups.find((x) => x.id === ctx.params.gid);
    if (!g) throw new HttpError(404, '身份组不存在');
    if (g.is_default_bot) throw new HttpError(400, '默认身份组不可修改');
    c.identity_groups = c.identity_groups.filter((x) => x !== g);
    for (const m of c.members) if (m.identity_group_id === g.id) m.identity_group_id = null;
    return { success: true };
  }],
  ['PUT', '/api/communities/:id/members/:mid/permission', (ctx) => {
    const c = community(ctx, ctx.params.id);
    const me = level(ctx, c, 0);
    const target = membership(c, ctx.params.mid);
    if (!target) throw new HttpError(404, '成员不存在');
    const lv = Number(ctx.body.permission_level);
    if (!(me.permission_level > target.permission_level && me.permission_level > lv)) throw new HttpError(403, '权限不足');
    target.permission_level = lv;
    return { success: true };
  }],
  ['PUT', '/api/communities/:id/members/:mid/identity-group', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 3);
    const target = membership(c, ctx.params.mid);
    if (!target) throw new HttpError(404, '成员不存在');
    target.identity_group_id = ctx.body.identity_group_id ?? null;
    return { success: true };
  }],

  // Categories and channels
  ['GET', '/api/communities/:id/categories', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    return { data: c.categories.map((k) => ({ id: k.id, name: k.name, community_id: c.id, sort_order: k.sort_order })) };
  }],
  ['GET', '/api/communities/:id/channels', (ctx) => {
    const c = community(ctx, ctx.params.id);
    level(ctx, c, 0);
    const chans = c.channel_order.map((id) => ctx.s.channels.get(id)).filter(Boolean);
    const top = chans.filter((ch) => !ch.category_id).map(channelNode);
    const cats = [...c.categories].sort((a, b) => a.sort_order - b.sort_order).map((k) => ({
      id: k.id, name: k.name, type: 'category', channels: chans.filter((ch) => ch.category_id === k.id).map(channelNode),
    }));
    return { data: [...top, ...cats] };
  }],
  ['POST', '/api/categories', (ctx) => {
    const c = community(ctx, String(ctx.body.community_id ?? ''));
    level(ctx, c, 4);
    const k = { id: nextId(ctx, 'k'), name: String(ctx.body.name ?? ''), sort_order: c.categories.length };
    c.categories.push(k);
    emitCommunityChanged(ctx, c);
    return { data: { id: k.id, name: k.name, community_id: c.id } };
  }],
  ['PUT', '/api/categories/:id', (ctx) => {
    const c = [...ctx.s.communities.values()].find((x) => x.categories.some((k) => k.id === ctx.params.id));
    if (!c) throw new HttpError(404, '分类不存在');
    level(ctx, c, 4);
    const k = c.categories.find((x) => x.id === ctx.params.id);
    if (ctx.body.name !== undefined) k.name = String(ctx.body.name);
    emitCommunityChanged(ctx, c);
    return { data: { id: k.id, name: k.name, community_id: c.id } };
  }],
  ['DELETE', '/api/categories/:id', (ctx) => {
    const c = [...ctx.s.communities.values()].find((x) => x.categories.some((k) => k.id === ctx.params.id));
    if (!c) throw new HttpError(404, '分类不存在');
    level(ctx, c, 4);
    c.categories = c.categories.filter((k) => k.id !== ctx.params.id);
    for (const id of c.channel_order) {
      const ch = ctx.s.channels.get(id);
      if (ch && ch.category_id === ctx.params.id) ch.category_id = null;
    }
    emitCommunityChanged(ctx, c);
    return { success: true };
  }],
  ['POST', '/api/channels', (ctx) => {
    const c = community(ctx, String(ctx.body.community_id ?? ''));
    level(ctx, c, 4);
    const id = nextId(ctx, 'g');
    const ch = {
      id, name: String(ctx.body.name ?? ''), type: ctx.body.type || 'group', community_id: c.id,
      category_id: ctx.body.category_id || null, description: '', allow_bot_at_members: true,
      members: c.members.map((m) => m.user_id), last_read: {},
    };
    ctx.s.channels.set(id, ch);
    c.channel_order.push(id);
    emitCommunityChanged(ctx, c);
    return { data: channelNode(ch) };
  }],
  ['GET', '/api/channels/unread-batch', (ctx) => {
    const uid = need(ctx);
    const data = {};
    for (const id of String(ctx.query.channel_ids ?? '').split(',').filter(Boolean)) {
      const r = ctx.svc.room(id);
      data[id] = r ? unreadFor(ctx, r, uid) : 0;
    }
    return { data };
  }],
  ['PUT', '/api/channels/:id', (ctx) => {
    const ch = ctx.s.channels.get(ctx.params.id);
    if (!ch) throw new HttpError(404, '频道不存在');
    const c = community(ctx, ch.community_id);
    level(ctx, c, 3);
    const b = ctx.body;
    if (b.name !== undefined) ch.name = String(b.name);
    if (b.description !== undefined) ch.description = String(b.description);
    if (b.category_id !== undefined) ch.category_id = b.category_id || null;
    if (b.allow_bot_at_members !== undefined) ch.allow_bot_at_members = Boolean(b.allow_bot_at_members);
    emitCommunityChanged(ctx, c);
    return { data: channelNode(ch) };
  }],
  ['DELETE', '/api/channels/:id', (ctx) => {
    const ch = ctx.s.channels.get(ctx.params.id);
    if (ch) {
      const c = community(ctx, ch.community_id);
      level(ctx, c, 4);
      ctx.s.channels.delete(ch.id);
      c.channel_order = c.channel_order.filter((x) => x !== ch.id);
      emitCommunityChanged(ctx, c);
    } else {
      roomMember(ctx, ctx.params.id);
      ctx.s.conversations.delete(ctx.params.id);
    }
    ctx.s.messages.delete(ctx.params.id);
    return { success: true };
  }],
  ['GET', '/api/channels/:id/members/check', (ctx) => {
    const r = roomMember(ctx, ctx.params.id);
    const asked = [ctx.query.user_ids, ctx.query.bot_ids].filter(Boolean).join(',').split(',').filter(Boolean);
    return { checked: asked.filter((id) => r.members.includes(id)) };
  }],
  ['GET', '/api/channels/:id/members', (ctx) => {
    const r = roomMember(ctx, ctx.params.id);
    const c = r.community_id ? ctx.s.communities.get(r.community_id) : null;
    return { data: r.members.map((id) => memberEntry(ctx, c, id)) };
  }],
  ['POST', '/api/channels/:id/members', (ctx) => {
    const r = roomMember(ctx, ctx.params.id);
    if (r.community_id) level(ctx, ctx.s.communities.get(r.community_id), 3);
    const added = [...(ctx.body.user_ids || []), ...(ctx.body.bot_ids || [])].map(String).filter((id) => !r.members.includes(id));
    r.members.push(...added);
    if (added.length) {
      ctx.svc.sendToUsers(ctx.svc.audience(r), { type: 'member_joined', community_id: r.community_id ?? null, channel_id: r.id, joined_member_ids: added });
    }
    return { success: true };
  }],
  ['DELETE', '/api/channels/:id/members/:mid', (ctx) => {
    const r = roomMember(ctx, ctx.params.id);
    if (ctx.params.mid !== ctx.user && r.community_id) level(ctx, ctx.s.communities.get(r.community_id), 3);
    r.members = r.members.filter((x) => x !== ctx.params.mid);
    return { success: true };
  }],
  ['PUT', '/api/channels/:id/read-status', (ctx) => {
    const r = roomMember(ctx, ctx.params.id);
    r.last_read[ctx.user] = String(ctx.body.last_read_msg_id ?? '');
    return { success: true };
  }],

  // Messages
  ['GET', '/api/messages/sync', (ctx) => {
    const r = roomMember(ctx, String(ctx.query.channel_id ?? ''));
    let list = [...(ctx.s.messages.get(r.id) || [])].sort((a, b) => a.timestamp - b.timestamp);
    if (ctx.query.before) {
      const t = Date.parse(ctx.query.before);
      if (Number.isNaN(t)) throw new HttpError(400, 'before 格式错误');
      list = list.filter((m) => m.timestamp < t);
    }
    const limit = ctx.query.limit ? Math.max(0, Number(ctx.query.limit)) : 200;
    const page = list.slice(Math.max(0, list.length - limit));
    return { messages: page.map(wireMessage), has_more: list.length > page.length };
  }],
  ['POST', '/api/channels/:cid/messages', (ctx) => {
    const r = roomMember(ctx, ctx.params.cid);
    const b = ctx.body;
    if (String(b.sender_id) !== ctx.user) throw new HttpError(403, FORBIDDEN);
    validateMessage(ctx, b.content);
    const u = ctx.s.users.get(ctx.user);
    u.exp += 1;
    const m = ctx.svc.postMessage(r.id, {
      sender_id: ctx.user, sender_name: b.sender_name, sender_type: b.sender_type || 'user', content: b.content,
      quoted_id: b.quoted_id ?? null, mentioned_ids: b.mentioned_ids, mentions: b.mentions,
    });
    m.user_xp = u.exp;
    return { id: m.id, sender_xp: u.exp, sender_level: levelFromExp(u.exp).level };
  }],
  ['GET', '/api/channels/:cid/messages', (ctx) => {
    const r = roomMember(ctx, ctx.params.cid);
    return { data: (ctx.s.messages.get(r.id) || []).map((m) => ({
      id: m.id, sender_id: m.sender_id, sender_name: m.sender_name, sender_type: m.sender_type, content: m.content, created_at: iso(m.timestamp),
    })) };
  }],
  ['DELETE', '/api/channels/:cid/messages', (ctx) => {
    const r = roomMember(ctx, ctx.params.cid);
    if (r.community_id) level(ctx, ctx.s.communities.get(r.community_id), 4);
    ctx.s.messages.set(r.id, []);
    return { success: true };
  }],
  ['DELETE', '/api/channels/:cid/messages/:mid', (ctx) => {
    const r = roomMember(ctx, ctx.params.cid);
    const list = ctx.s.messages.get(r.id) || [];
    const m = list.find((x) => x.id === ctx.params.mid);
    if (!m) throw new HttpError(404, '消息不存在');
    if (m.sender_id !== ctx.user && !ownsBot(ctx, m.sender_id)) {
      if (!r.community_id) throw new HttpError(403, FORBIDDEN);
      level(ctx, ctx.s.communities.get(r.community_id), 3);
    }
    ctx.s.messages.set(r.id, list.filter((x) => x !== m));
    ctx.svc.sendToUsers(new Set([...ctx.svc.audience(r)].filter((u) => u !== ctx.user)), { type: 'message_deleted', message_id: m.id, channel_id: r.id });
    return { success: true };
  }],
  ['PUT', '/api/channels/:cid/messages/:mid/pin', (ctx) => {
    const r = roomMember(ctx, ctx.params.cid);
    const m = (ctx.s.messages.get(r.id) || []).find((x) => x.id === ctx.params.mid);
    if (!m) throw new HttpError(404, '消息不存在');
    m.is_pinned = !m.is_pinned;
    ctx.svc.sendToUsers(new Set([...ctx.svc.audience(r)].filter((u) => u !== ctx.user)),
      { type: m.is_pinned ? 'message_pinned' : 'message_unpinned', message_id: m.id, channel_id: r.id });
    return { is_pinned: m.is_pinned };
  }],
  ['GET', '/api/channels/:cid/export', (ctx) => {
    let r;
    try { r = roomMember(ctx, ctx.params.cid); } catch (e) {
      if (e.status === 401) throw e;
      return { __raw: true, status: 403, body: '无权导出', type: 'text/plain; charset=utf-8' };
    }
    const pad = (n) => String(n).padStart(2, '0');
    const line = (m) => {
      const d = new Date(m.timestamp);
      return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())} ${m.sender_name}: ${m.content}\n`;
    };
    return { __raw: true, body: (ctx.s.messages.get(r.id) || []).map(line).join(''), type: 'text/plain; charset=utf-8' };
  }],
  ['GET', '/api/poll', (ctx) => {
    const r = roomMember(ctx, String(ctx.query.channel_id ?? ''));
    const messages = (ctx.s.messages.get(r.id) || []).map((m) => ({
      id: m.id, sender_id: m.sender_id, sender_name: m.sender_name, sender_type: m.sender_type, content: m.content, created_at: iso(m.timestamp),
    }));
    return { messages, count: messages.length };
  }],

  // Direct messages and group chats
  ['GET', '/api/dm/list', (ctx) => {
    const uid = self(ctx, ctx.query.user_id);
    const data = [...ctx.s.conversations.values()].filter((cv) => cv.dm_type === 'dm' && cv.members.includes(uid))
      .map((cv) => conversationEntry(ctx, cv, uid));
    return { data };
  }],
  ['POST', '/api/dm/find-or-create', (ctx) => {
    need(ctx);
    const who = String(ctx.body.user_id ?? '');
    const target = String(ctx.body.target_id ?? '');
    if (who !== ctx.user && !ownsBot(ctx, who)) throw new HttpError(403, FORBIDDEN);
    if (!ctx.s.users.has(target) && !ctx.s.bots.has(target)) throw new HttpError(404, '用户不存在');
    const id = ctx.svc.isBot(who) ? `${who}99${target}` : userDmId(who, target);
    if (!ctx.s.conversations.has(id)) newConversation(ctx, { id, dm_type: 'dm', creator_id: ctx.user, members: [who, target] });
    return { data: { dm_id: id } };
  }],
  ['POST', '/api/dm', (ctx) => {
    const uid = self(ctx, ctx.body.initiator_id);
    const type = ctx.body.dm_type || 'dm';
    const others = (ctx.body.participant_ids || []).map(String).filter((x) => x !== uid);
    for (const o of others) if (!ctx.s.users.has(o) && !ctx.s.bots.has(o)) throw new HttpError(400, '用户不存在');
    let cv;
    if (type === 'dm' && others.length === 1) {
      const o = others[0];
      const id = ctx.svc.isBot(o) ? `${o}99${uid}` : userDmId(uid, o);
      cv = ctx.s.conversations.get(id) || newConversation(ctx, { id, dm_type: 'dm', creator_id: uid, members: [uid, o] });
    } else {
      cv = newConversation(ctx, { id: nextGroupId(ctx, uid), dm_type: 'group', name: ctx.body.name, creator_id: uid, members: [uid, ...others] });
    }
    return { data: { id: cv.id, dm_type: cv.dm_type, name: cv.name, creator_id: cv.creator_id, member_count: cv.members.length } };
  }],
  ['POST', '/api/friends/dm', (ctx) => {
    const uid = need(ctx);
    const fid = String(ctx.body.friend_id ?? '');
    if (!ctx.s.friendships.some((f) => f.users.includes(uid) && f.users.includes(fid))) throw new HttpError(400, '非好友关系');
    const id = userDmId(uid, fid);
    if (!ctx.s.conversations.has(id)) newConversation(ctx, { id, dm_type: 'dm', creator_id: uid, members: [uid, fid] });
    return { data: { dm_id: id, id } };
  }],
  ['GET', '/api/groups', (ctx) => {
    const uid = self(ctx, ctx.query.user_id);
    const data = [...ctx.s.conversations.values()].filter((cv) => cv.dm_type === 'group' && cv.members.includes(uid)).map((cv) => {
      const e = conversationEntry(ctx, cv, uid);
      return { id: e.id, name: e.name, avatar: e.avatar, last_message: e.last_message, last_message_at: e.last_message_at,
        unread_count: e.unread_count, creator_id: e.creator_id, member_count: e.member_count };
    });
    return { data };
  }],
  ['PUT', '/api/groups/:gid', (ctx) => {
    const cv = roomMember(ctx, ctx.params.gid);
    if (cv.creator_id !== ctx.user) throw new HttpError(403, FORBIDDEN);
    cv.name = String(ctx.body.name ?? '');
    return { success: true };
  }],
  ['DELETE', '/api/groups/:gid/leave', (ctx) => {
    const cv = roomMember(ctx, ctx.params.gid);
    if (cv.creator_id === ctx.user) throw new HttpError(400, '群主不能退出群聊');
    cv.members = cv.members.filter((x) => x !== ctx.user);
    return { success: true };
  }],
  ['DELETE', '/api/groups/:gid/dissolve', (ctx) => {
    const cv = roomMember(ctx, ctx.params.gid);
    if (cv.creator_id !== ctx.user) throw new HttpError(403, FORBIDDEN);
    ctx.s.conversations.delete(cv.id);
    return { success: true };
  }],
  ['GET', '/api/dm/:id/members', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    const members = cv.members.map((id) => {
      const bot = ctx.s.bots.get(id);
      const u = ctx.s.users.get(id);
      const e = { user_id: id, member_type: bot ? 'bot' : 'user', name: bot ? bot.name : u?.username, username: bot ? bot.name : u?.username, avatar: bot ? bot.avatar_url : u?.avatar };
      if (bot) e.device_name = ctx.s.devices.get(bot.device_id)?.device_name ?? '';
      return e;
    });
    return { data: { members } };
  }],
  ['POST', '/api/dm/:id/members', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    for (const id of (ctx.body.participant_ids || []).map(String)) if (!cv.members.includes(id)) cv.members.push(id);
    return { success: true };
  }],
  ['DELETE', '/api/dm/:id/members/:mid', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    cv.members = cv.members.filter((x) => x !== ctx.params.mid);
    return { success: true };
  }],
  ['DELETE', '/api/dm/:id/leave', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    cv.members = cv.members.filter((x) => x !== ctx.user);
    return { success: true };
  }],
  ['DELETE', '/api/dm/:id/dissolve', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    if (cv.creator_id !== ctx.user) throw new HttpError(403, FORBIDDEN);
    ctx.s.conversations.delete(cv.id);
    return { success: true };
  }],
  ['POST', '/api/dm/:id/transfer', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    if (cv.creator_id !== ctx.user) throw new HttpError(403, FORBIDDEN);
    cv.creator_id = String(ctx.body.new_owner_id ?? cv.creator_id);
    return { success: true };
  }],
  ['PUT', '/api/dm/:id/read-status', (ctx) => {
    const cv = roomMember(ctx, ctx.params.id);
    cv.last_read[ctx.user] = String(ctx.body.last_read_msg_id ?? '');
    return { success: true };
  }],
  ['GET', '/api/dm/:id/unread', (ctx) => {
    const uid = self(ctx, ctx.query.user_id);
    const cv = roomMember(ctx, ctx.params.id);
    return { data: { unread_count: unreadFor(ctx, cv, uid) } };
  }],

  // Friends, blocking, notifications, staff
  ['POST', '/api/friends', (ctx) => { need(ctx); return { success: true }; }],
  ['DELETE', '/api/friends/by_token/:fid', (ctx) => {
    const uid = need(ctx);
    ctx.s.friendships = ctx.s.friendships.filter((f) => !(f.users.includes(uid) && f.users.includes(ctx.params.fid)));
    return { success: true };
  }],
  ['DELETE', '/api/friends/:uid/:fsid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    ctx.s.friendships = ctx.s.friendships.filter((f) => !(f.id === ctx.params.fsid && f.users.includes(uid)));
    return { success: true };
  }],
  ['PUT', '/api/friends/:uid/:rid/accept', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    const r = ctx.s.friendRequests.find((x) => x.request_id === ctx.params.rid && x.to_user_id === uid && x.status === 'pending');
    if (!r) throw new HttpError(404, '好友请求不存在');
    r.status = 'accepted';
    answered(ctx, uid, r);
    ctx.s.friendships.push({ id: nextId(ctx, 'f'), users: [r.from_user_id, uid] });
    const id = userDmId(r.from_user_id, uid);
    if (!ctx.s.conversations.has(id)) newConversation(ctx, { id, dm_type: 'dm', creator_id: uid, members: [r.from_user_id, uid] });
    return { success: true };
  }],
  ['POST', '/api/friend-requests', (ctx) => {
    const uid = need(ctx);
    const to = String(ctx.body.to_user_id ?? '');
    const target = userRecord(ctx, to);
    if (ctx.s.friendRequests.some((r) => r.from_user_id === uid && r.to_user_id === to && r.status === 'pending')) {
      throw new HttpError(400, 'Friend request already exists');
    }
    const from = ctx.s.users.get(uid);
    const r = { request_id: nextId(ctx, 'r'), from_user_id: uid, to_user_id: to, message: String(ctx.body.message ?? ''), status: 'pending', created_at: iso(Date.now()) };
    ctx.s.friendRequests.push(r);
    notify(ctx, target.id, {
      id: nextId(ctx, 'n'), type: 'friend_request', isRead: false, createdAt: r.created_at,
      data: { request_id: r.request_id, from_user_id: uid, from_user_name: from.username, from_user_avatar: from.avatar, message: r.message, created_at: r.created_at },
    });
    return { data: { id: r.request_id, request_id: r.request_id } };
  }],
  ['PUT', '/api/friend-requests/reject', (ctx) => {
    const uid = self(ctx, ctx.body.uid);
    const r = ctx.s.friendRequests.find((x) => x.request_id === String(ctx.body.request_id) && x.to_user_id === uid);
    if (r) { r.status = 'rejected'; answered(ctx, uid, r); }
    return { success: true };
  }],
  ['GET', '/api/friend-requests/sent/:uid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    return { data: ctx.s.friendRequests.filter((r) => r.from_user_id === uid) };
  }],
  ['GET', '/api/friend-requests/received/:uid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    return { data: ctx.s.friendRequests.filter((r) => r.to_user_id === uid) };
  }],
  ['DELETE', '/api/friend-requests/:rid', (ctx) => {
    const uid = self(ctx, ctx.query.from_uid);
    ctx.s.friendRequests = ctx.s.friendRequests.filter((r) => !(r.request_id === ctx.params.rid && r.from_user_id === uid));
    return { success: true };
  }],
  ['POST', '/api/blocked-users', (ctx) => {
    const uid = self(ctx, ctx.body.user_id);
    const other = String(ctx.body.blocked_user_id ?? '');
    if (!ctx.s.blocks.some((b) => b.user_id === uid && b.blocked_user_id === other)) ctx.s.blocks.push({ user_id: uid, blocked_user_id: other });
    return { success: true };
  }],
  ['GET', '/api/blocked-users/check', (ctx) => {
    const uid = self(ctx, ctx.query.user_id);
    return { blocked: ctx.s.blocks.some((b) => b.user_id === uid && b.blocked_user_id === ctx.query.blocked_user_id) };
  }],
  ['DELETE', '/api/blocked-users/:bid', (ctx) => {
    const uid = self(ctx, ctx.query.user_id);
    ctx.s.blocks = ctx.s.blocks.filter((b) => !(b.user_id === uid && b.blocked_user_id === ctx.params.bid));
    return { success: true };
  }],
  ['GET', '/api/blocked-users/:uid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    return ctx.s.blocks.filter((b) => b.user_id === uid).map((b) => {
      const u = ctx.s.users.get(b.blocked_user_id);
      return { id: b.blocked_user_id, username: u?.username ?? '', avatar: u?.avatar ?? '' };
    });
  }],
  ['GET', '/api/notifications/:uid', (ctx) => ctx.s.notifications.get(self(ctx, ctx.params.uid)) || []],
  ['PUT', '/api/notifications/:uid/read-all', (ctx) => {
    for (const n of ctx.s.notifications.get(self(ctx, ctx.params.uid)) || []) n.isRead = true;
    return { success: true };
  }],
  ['PUT', '/api/notifications/:uid/:nid', (ctx) => {
    for (const n of ctx.s.notifications.get(self(ctx, ctx.params.uid)) || []) if (n.id === ctx.params.nid) n.isRead = true;
    return { success: true };
  }],
  ['DELETE', '/api/notifications/:uid/:nid', (ctx) => {
    const uid = self(ctx, ctx.params.uid);
    ctx.s.notifications.set(uid, (ctx.s.notifications.get(uid) || []).filter((n) => n.id !== ctx.params.nid));
    return { success: true };
  }],
  ['DELETE', '/api/notifications/:uid', (ctx) => {
    ctx.s.notifications.set(self(ctx, ctx.params.uid), []);
    return { success: true };
  }],
  ['GET', '/api/staff', (ctx) => { need(ctx); return ctx.s.staff; }],

  // Media, templates and knowledge
  ['GET', '/api/oss/presign', (ctx) => {
    const mode = ctx.svc.config.presign;
    if (mode === 'error') throw new HttpError(500, 'presign failed');
    const name = String(ctx.query.filename ?? 'file');
    const key = `${ctx.s.nextSeq()}-${encodeURIComponent(name)}`;
    const out = { upload_url: `${ctx.svc.base}/_oss/put/${key}`, content_type: mimeOf(name) };
    if (mode !== 'no_public_url') out.public_url = `${ctx.svc.base}/uploads/files/${key}`;
    return out;
  }],
  ['POST', '/api/upload/file', async (ctx) => {
    const f = await storeUpload(ctx, 'files');
    return { files: [{ url: f.url, name: f.name }], url: f.url };
  }],
  ['POST', '/api/upload/avatar', async (ctx) => ({ url: (await storeUpload(ctx, 'avatars')).url })],
  ['GET', '/api/upload/team_avatars', (ctx) => ctx.s.teamAvatars],
  ['GET', '/api/avatar-templates', () => ({ data: [] })],
  ['GET', '/api/bot-templates/categories', (ctx) => ({ categories: ctx.s.templateCategories })],
  ['GET', '/api/bot-templates', (ctx) => ({
    templates: ctx.s.botTemplates.filter((t) => !ctx.query.category || t.category === ctx.query.category),
  })],
  ['GET', '/api/corvel/knowledge/categories', (ctx) => {
    need(ctx);
    return { data: ctx.s.knowledge.map((k) => ({ name: k.name, category: k.category, authorized: k.authorized })) };
  }],
  ['GET', '/api/corvel/knowledge', (ctx) => {
    need(ctx);
    return { data: ctx.s.knowledge.find((k) => k.category === ctx.query.category)?.docs || [] };
  }],
  ['GET', '/api/corvel/knowledge/:cat/:code', (ctx) => {
    need(ctx);
    const d = ctx.s.knowledge.find((k) => k.category === ctx.params.cat)?.docs.find((x) => x.code === ctx.params.code);
    if (!d) throw new HttpError(404, '文档不存在');
    return { data: d };
  }],
  ['GET', '/api/corvel/version', (ctx) => ctx.svc.config.version || ctx.s.version],

  // Bots and agent bindings
  ['GET', '/api/user/bots', (ctx) => {
    const uid = self(ctx, ctx.query.uid);
    const devices = [...ctx.s.devices.values()].filter((d) => d.owner === uid).map((d) => ({
      device_id: d.device_id, device_name: d.device_name, machine_status: d.machine_status,
      bots: [...ctx.s.bots.values()].filter((b) => b.owner === uid && b.device_id === d.device_id).map(botRecord),
    }));
    return { devices };
  }],
  ['POST', '/api/user/bots', (ctx) => {
    const uid = self(ctx, ctx.body.user_id);
    const b = ctx.body;
    const deviceId = String(b.machine_hash ?? '');
    if (deviceId && !ctx.s.devices.has(deviceId)) {
      ctx.s.devices.set(deviceId, { device_id: deviceId, device_name: String(b.device_name ?? ''), owner: uid, machine_status: 'offline' });
    }
    const bot = {
      bot_id: String(ctx.s.nextBotId()), name: String(b.name ?? ''), avatar_url: String(b.avatar_url ?? ''), owner: uid,
      device_id: deviceId, token: `bt-${randomBytes(8).toString('hex')}`, status: 'active', create_time: iso(Date.now()), binding: null,
      soul: b.soul ?? null, knowledge_category: b.knowledge_category ?? null,
    };
    ctx.s.bots.set(bot.bot_id, bot);
    ctx.svc.sendToUsers(new Set([uid]), { type: 'new_bot', bot_id: bot.bot_id });
    return { ...botRecord(bot), device_id: deviceId };
  }],
  ['PUT', '/api/user/bots/:bid/token', (ctx) => {
    need(ctx);
    if (!ownsBot(ctx, ctx.params.bid)) throw new HttpError(403, FORBIDDEN);
    const bot = ctx.s.bots.get(ctx.params.bid);
    bot.token = `bt-${randomBytes(8).toString('hex')}`;
    return { token: bot.token };
  }],
  ['PUT', '/api/user/bots/:bid', (ctx) => {
    need(ctx);
    if (!ownsBot(ctx, ctx.params.bid)) throw new HttpError(403, FORBIDDEN);
    const bot = ctx.s.bots.get(ctx.params.bid);
    if (ctx.body.name !== undefined) bot.name = String(ctx.body.name);
    if (ctx.body.avatar_url !== undefined) bot.avatar_url = String(ctx.body.avatar_url);
    ctx.svc.sendToUsers(new Set([ctx.user]), { type: 'bot_updated', bot_id: bot.bot_id });
    return botRecord(bot);
  }],
  ['DELETE', '/api/user/bots/:bid', (ctx) => {
    need(ctx);
    if (!ownsBot(ctx, ctx.params.bid)) throw new HttpError(403, FORBIDDEN);
    const id = ctx.params.bid;
    ctx.s.bots.delete(id);
    for (const c of ctx.s.communities.values()) c.members = c.members.filter((m) => m.user_id !== id);
    for (const ch of ctx.s.channels.values()) ch.members = ch.members.filter((m) => m !== id);
    for (const cv of ctx.s.conversations.values()) cv.members = cv.members.filter((m) => m !== id);
    ctx.svc.sendToUsers(new Set([ctx.user]), { type: 'bot_deleted', bot_id: id, uid: ctx.user });
    return { success: true };
  }],
  ['GET', '/api/openclaw-agents', (ctx) => {
    const uid = need(ctx);
    const byDevice = new Map();
    for (const b of ctx.s.bots.values()) {
      if (b.owner !== uid || !b.binding) continue;
      const dev = b.binding.device_id || b.device_id;
      if (!byDevice.has(dev)) byDevice.set(dev, []);
      byDevice.get(dev).push({ id: b.binding.agent_id, binding: { bot_id: b.bot_id } });
    }
    const devices = [...byDevice.entries()].map(([device_id, agents]) => ({ device_id, agents }));
    devices.sort((a, b) => (b.device_id === ctx.query.machine_hash) - (a.device_id === ctx.query.machine_hash));
    return { devices };
  }],
  ['POST', '/api/openclaw-agents/bind', (ctx) => {
    need(ctx);
    const botId = String(ctx.body.bot_id ?? '');
    if (!ownsBot(ctx, botId)) throw new HttpError(403, FORBIDDEN);
    const agentId = String(ctx.body.agent_id ?? '');
    if (!agentId.startsWith('openclaw/')) throw new HttpError(400, 'agent_id 必须以 openclaw/ 开头');
    ctx.s.bots.get(botId).binding = { agent_id: agentId, agent_name: agentId.slice(9), device_id: String(ctx.body.machine_hash ?? '') };
    return { success: true };
  }],
  ['POST', '/api/openclaw-agents/bots/bindings', (ctx) => {
    need(ctx);
    return { data: (ctx.body.bot_ids || []).map(String).map((id) => {
      const b = ctx.s.bots.get(id);
      return b?.binding
        ? { bot_id: id, bound: true, agent_id: b.binding.agent_id, device_id: b.binding.device_id || b.device_id }
        : { bot_id: id, bound: false };
    }) };
  }],
  // Never a 404, even for an unknown bot: the pages end their whole mention handling on a 4xx here.
  ['GET', '/api/openclaw-agents/bot/:bid', (ctx) => {
    need(ctx);
    const b = ctx.s.bots.get(ctx.params.bid);
    if (!b?.binding) return { bound: false };
    return { bound: true, agent_id: b.binding.agent_id, agent_name: b.binding.agent_name, device_id: b.binding.device_id || b.device_id };
  }],

  // Official accounts, catalogue, health
  ['GET', '/api/mp/accounts', (ctx) => {
    const uid = self(ctx, ctx.query.uid);
    return { items: ctx.s.mpAccounts.filter((a) => a.uid === uid).map(({ slug, name, status, appid, bot_id, callback_url }) => ({ slug, name, status, appid, bot_id, callback_url })) };
  }],
  ['POST', '/api/mp/accounts', (ctx) => {
    const uid = self(ctx, ctx.body.uid);
    const b = ctx.body;
    const slug = nextId(ctx, 'mp');
    const alnum = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
    const token = b.token || randomBytes(8).toString('hex');
    const aes = b.encoding_aes_key || Array.from(randomBytes(43), (x) => alnum[x % alnum.length]).join('');
    const acc = { slug, uid, name: b.name, status: 'active', appid: b.appid, bot_id: b.bot_id, callback_url: `${ctx.svc.base}/mp/callback/${slug}`, token, encoding_aes_key: aes };
    ctx.s.mpAccounts.push(acc);
    return { callback_url: acc.callback_url, token, encoding_aes_key: aes };
  }],
  ['DELETE', '/api/mp/accounts/:slug', (ctx) => {
    const uid = need(ctx);
    const acc = ctx.s.mpAccounts.find((a) => a.slug === ctx.params.slug);
    if (!acc) throw new HttpError(404, '公众号不存在');
    if (acc.uid !== uid) throw new HttpError(403, FORBIDDEN);
    ctx.s.mpAccounts = ctx.s.mpAccounts.filter((a) => a !== acc);
    return { success: true };
  }],
  ['GET', '/api/ai/providers', (ctx) => ({ providers: ctx.s.aiProviders })],
  ['GET', '/health', () => ({ status: 'ok' })],
];
