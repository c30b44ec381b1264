// In-memory state of the stand-in, built from a fixture. Everything here is plain data so that
// /_control/state can hand out slices of it unchanged.
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));

export const DEFAULT_VARS = {
  MACHINE: 'test-machine-0001',
  VENDOR: 'http://127.0.0.1:9/v1',
};

export function loadFixture(source) {
  if (source && typeof source === 'object') return structuredClone(source);
  const name = source || 'basic';
  const file = existsSync(name) ? name : path.join(here, '..', 'fixtures', `${name}.json`);
  return JSON.parse(readFileSync(file, 'utf8'));
}

// ${VAR} placeholders are filled inside every text of the fixture; unknown names stay as written.
function fillVars(value, vars) {
  if (typeof value === 'string') {
    return value.replace(/\$\{([A-Z0-9_]+)\}/g, (m, n) => (n in vars ? String(vars[n]) : m));
  }
  if (Array.isArray(value)) return value.map((v) => fillVars(v, vars));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[fillVars(k, vars)] = fillVars(v, vars);
    return out;
  }
  return value;
}

// Counters for generated ids skip any value that would contain "95" or "99": the pages read those
// substrings as group-chat and direct-message ids.
export function makeCounter(start) {
  let n = start;
  return () => {
    do n += 1; while (/9[59]/.test(String(n)));
    return n;
  };
}

export function buildState(fixtureSpec, vars) {
  const iso0 = new Date(0).toISOString();
  const f = fillVars(loadFixture(fixtureSpec), { ...DEFAULT_VARS, ...vars });
  const s = {
    users: new Map(),
    sessions: new Map(), // token -> {id, user_id, machine_hash, os, device_name, created_at, last_active}
    knownDevices: new Map(), // user id -> Set of machine hashes
    challenges: new Map(),
    verificationSends: [],
    inviteCodes: new Set(f.invite_codes || []),
    communities: new Map(),
    channels: new Map(), // community channels
    conversations: new Map(), // dm and group conversations
    messages: new Map(), // room id -> [message]
    bots: new Map(),
    devices: new Map(),
    friendships: [],
    friendRequests: [],
    blocks: [],
    notifications: new Map(), // user id -> [notification]
    presence: new Map(), // user id -> {status, at}
    botOnline: new Set(),
    offlineBeacons: [],
    securityLogs: new Map(),
    uploads: new Map(), // stored key -> {bytes, content_type}
    mpAccounts: [],
    staff: f.staff || [],
    teamAvatars: f.team_avatars || [],
    templateCategories: f.template_categories || [],
    botTemplates: f.bot_templates || [],
    knowledge: f.knowledge || [],
    aiProviders: f.ai_providers || [],
    version: f.version || { version: '1.5.0', changelog: [] },
    nextUserId: makeCounter(100100),
    nextBotId: makeCounter(210000100),
    nextSeq: makeCounter(1100),
    msgCounter: 0,
  };
  for (const u of f.users || []) {
    s.users.set(u.id, { avatar: '', bio: '', status: 'online', exp: 0, email: '', phone: '', require_2fa: false, ...u });
  }
  for (const d of f.devices || []) s.devices.set(d.device_id, { machine_status: 'offline', ...d });
  // Sessions opened before the test (another machine of a user), keyed by their token like live ones.
  for (const { token, ...sess } of f.sessions || []) {
    s.sessions.set(token, { machine_hash: '', os: '', device_name: '', created_at: iso0, last_active: iso0, ...sess });
  }
  for (const [uid, list] of Object.entries(f.security_logs || {})) s.securityLogs.set(uid, list.map((l) => ({ ...l })));
  for (const b of f.bots || []) {
    s.bots.set(b.bot_id, { status: 'active', avatar_url: '', create_time: new Date().toISOString(), binding: null, ...b });
  }
  for (const c of f.communities || []) {
    const community = {
      id: c.id, name: c.name, avatar: c.avatar || '', owner_id: c.owner_id,
      members: (c.members || []).map((m, i) => ({ identity_group_id: null, joined_at: new Date(0).toISOString(), sort_order: i, ...m })),
      identity_groups: c.identity_groups || [],
      categories: (c.categories || []).map((k, i) => ({ sort_order: i, ...k })),
      channel_order: [],
    };
    for (const ch of c.channels || []) {
      s.channels.set(ch.id, {
        id: ch.id, name: ch.name, type: ch.type || 'group', community_id: c.id, category_id: ch.category_id ?? null,
        description: ch.description || '', allow_bot_at_members: ch.allow_bot_at_members !== false,
        members: [...(ch.members || [])], last_read: {},
      });
      community.channel_order.push(ch.id);
    }
    s.communities.set(c.id, community);
  }
  for (const cv of f.conversations || []) {
    s.conversations.set(cv.id, { name: null, avatar: '', ...cv, members: [...cv.members], last_read: {} });
  }
  for (const fr of f.friendships || []) s.friendships.push({ ...fr });
  for (const [room, list] of Object.entries(f.messages || {})) {
    s.messages.set(room, list.map((m) => {
      const sender = s.users.get(m.sender_id) || s.bots.get(m.sender_id);
      return {
        channel_id: room, sender_name: sender?.username || sender?.name || '',
        sender_avatar: sender?.avatar || sender?.avatar_url || '',
        sender_type: s.bots.has(m.sender_id) ? 'bot' : 'user', quoted_id: null, mentioned_ids: [], mentions: [],
        is_pinned: false, ...m,
      };
    }));
  }
  return s;
}
