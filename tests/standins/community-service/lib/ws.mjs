// Frames that pages send on "/ws": register, ping, sync_message and mp_reply.

function refuse(svc, client, what, reason, close = false) {
  svc.record({ kind: 'ws-refused', user_id: client.user_id, reason, frame: what });
  svc.send(client, { type: 'error', message: `${what} refused` });
  if (close) client.ws.close(4001, `${what} refused`);
}

function ack(svc, client, extra) {
  if (svc.config.send_acks) svc.send(client, { type: 'ack', ...extra });
}

export function onFrame(svc, client, text) {
  let frame;
  try { frame = JSON.parse(text); } catch { frame = undefined; }
  if (!frame || typeof frame !== 'object' || Array.isArray(frame)) {
    svc.record({ kind: 'ws-unknown', user_id: client.user_id, frame: text });
    return;
  }
  svc.record({ kind: 'ws-in', user_id: client.user_id, frame });
  const s = svc.state;
  switch (frame.type) {
    case 'register': {
      const userId = String(frame.user_id ?? '');
      const mode = svc.config.ws_auth;
      const session = frame.token ? s.sessions.get(frame.token) : null;
      const tokenOk = session && session.user_id === userId;
      const badToken = mode !== 'off' && frame.token !== undefined && !tokenOk;
      if (!s.users.has(userId) || badToken || (mode === 'required' && !tokenOk)) {
        refuse(svc, client, 'register', 'unknown user or bad token', true);
        return;
      }
      client.user_id = userId;
      client.machine_hash = frame.machine_hash ?? null;
      ack(svc, client, { ref: 'register' });
      return;
    }
    case 'ping':
      client.pings += 1;
      client.last_ping = Date.now();
      if (svc.config.answer_ping === 'pong') svc.send(client, { type: 'pong' });
      else if (svc.config.answer_ping === 'ack') ack(svc, client, { ref: 'ping' });
      return;
    case 'sync_message': {
      const room = svc.room(frame.channel_id);
      if (!client.user_id) return refuse(svc, client, 'sync_message', 'not registered');
      if (!room) return refuse(svc, client, 'sync_message', 'unknown channel');
      if (frame.sender_type === 'bot') {
        const bot = s.bots.get(frame.sender_id);
        if (!bot || frame.bot_id !== frame.sender_id || bot.owner !== client.user_id) {
          return refuse(svc, client, 'sync_message', 'bot not owned by the registered user');
        }
      } else if (frame.sender_id !== client.user_id) {
        return refuse(svc, client, 'sync_message', 'sender is not the registered user');
      }
      if (typeof frame.content !== 'string' || !frame.message_id) {
        return refuse(svc, client, 'sync_message', 'missing content or message_id');
      }
      const known = (s.messages.get(frame.channel_id) || []).some((m) => m.id === String(frame.message_id));
      if (!known) {
        svc.postMessage(frame.channel_id, {
          id: String(frame.message_id), sender_id: frame.sender_id, sender_type: frame.sender_type || 'user',
          sender_name: frame.sender_name, sender_avatar: frame.sender_avatar, content: frame.content,
          timestamp: frame.timestamp, mentioned_ids: frame.mentioned_ids, mentions: frame.mentions,
        }, { fromSocket: client });
      }
      ack(svc, client, { ref: 'sync_message', message_id: frame.message_id });
      return;
    }
    case 'mp_reply':
      svc.record({ kind: 'mp-reply', user_id: client.user_id, frame });
      return;
    default:
      svc.record({ kind: 'ws-unknown', user_id: client.user_id, frame });
  }
}
