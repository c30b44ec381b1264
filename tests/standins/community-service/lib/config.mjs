// Behaviour switches that tests change through /_control/config.
export const DEFAULT_CONFIG = {
  answer_ping: 'none',
  ws_auth: 'optional',
  send_acks: true,
  echo_to_sender: true,
  refuse_ws: false,
  lists_as_json_text: false,
  times_as_ms: false,
  verification_code: '123456',
  banned_words: [],
  presign: 'full',
  oss_put: 'ok',
  auto_logistics: false,
  echo_delay_ms: 0,
  version: null,
};
