# Agents and chat against the real gateway after a preset provider (its vendor address pointed at
# the model stand-in) accepted by the doctor: an agent created with its identity, read back through
# the gateway; workspace files and a skill; a chat answered; an aborted run; a failed run ending
# with the gateway's error; the agent list; deletion; the agent made again under its id and used; a home the
# gateway broke (an agent database left without tables, a lock of openclaw.json whose holder was killed)
# starting again. Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash agents_chat.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=300
OC=$HOME/.openclaw
. "$SRC/tests/support/ns/session.sh"
n=100
# One gateway request through the driver; its response frame (a gateway:event) in $res.
rpc() {  # rpc METHOD PARAMS_JSON
  call gateway_rpc "{\"method\":\"$1\",\"params\":$2}"
  local id
  id=$(sed -n "s/.*\"id\":$n,\"ok\":true,\"value\":{\"id\":\"\([0-9a-f-]*\)\",\"sent\":true}.*/\1/p" <<< "$out")
  [ -n "$id" ] || fail "$1 not sent: $out"
  await "\"payload\":{\"id\":\"$id\"," 120 || fail "no response to $1 ($id)"
  res=$(grep -F "\"payload\":{\"id\":\"$id\"," "$W/transcript" | tail -1)
}
# Waits until the transcript holds TEXT, polling the driver so that its events are read.
await() {  # await TEXT SECONDS
  local until=$(($(date +%s) + $2))
  while [ "$(date +%s)" -le "$until" ]; do
    grep -qF -- "$1" "$W/transcript" 2> /dev/null && return 0
    ask 1 '{"id":1,"cmd":"get_connection_state"}' > /dev/null
    sleep 0.3
  done
  return 1
}
chat_events() {  # chat_events SESSION_KEY: the chat event payloads of that session, one a line
  grep -F '"event":"chat"' "$W/transcript" | grep -F "\"sessionKey\":\"$1\"" || true
}

call configure_ai_provider "{\"provider\":\"openai\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\"}"
expect "$out" "\"id\":$n,\"ok\":true,\"value\":\"ok\""
# The token is written after the driver started and after the provider (which made one), as the window's
# gateway settings would: the driver reads it when it connects.
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.gateway = { ...c.gateway, auth: { mode: "token", token: "t-real" } };
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" '"payload":{"detail":"","ok":true,"version":'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
grep -qF '"token": "t-real"' "$OC/openclaw.json" || fail "the token written later is gone: $(cat "$OC/openclaw.json")"
echo "first start with the doctor (preset provider): $(($(date +%s) - started)) s" >&2

# ---- An agent with its identity, read back through the gateway.
call register_openclaw_agent '{"agentId":"bot1","agentName":"测试机器人","identityContent":"# IDENTITY.md\n- Name: 测试机器人\n- Emoji: 🤖\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"bot1\"}"
rpc agents.files.get '{"agentId":"bot1","name":"IDENTITY.md"}'
expect "$res" '"ok":true'
expect "$res" '"name":"IDENTITY.md"'
# The gateway writes its own name line into IDENTITY.md when it creates the agent: ours must be what stays.
expect "$res" '- Name: 测试机器人'
grep -qF -- '- Name: 测试机器人' "$OC/workspace/bot1/IDENTITY.md" || fail "IDENTITY.md on disk: $(cat "$OC/workspace/bot1/IDENTITY.md")"

# ---- The runtime's WeCom plugin is loaded from the first start (the start-up fix-ups name it): the channel is
# there before any account is saved, and none of its accounts reads as configured.
call get_wecom_status '{}'
expect "$out" "\"id\":$n,\"ok\":true"
expect "$out" '"channelOrder":["wecom"]'
grep -qF '"configured":true' <<< "$out" && fail "an account configured before any was saved: $out"

# ---- Workspace files and a skill: written by the driver, served by the gateway.
call write_openclaw_agent_file '{"agentId":"bot1","fileType":"soul","content":"# SOUL\n冷静、简洁。\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
rpc agents.files.get '{"agentId":"bot1","name":"SOUL.md"}'
expect "$res" '冷静、简洁。'
call read_openclaw_agent_file '{"agentId":"bot1","fileType":"soul"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"# SOUL\\n冷静、简洁。\\n\"}"
call write_openclaw_agent_skill '{"agentId":"bot1","skillName":"greeter","content":"---\nname: greeter\ndescription: Greets people.\n---\nSay hello.\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
[ -f "$OC/workspace/bot1/skills/greeter/SKILL.md" ] || fail "skill file"

# ---- The agent list through the driver.
call list_agents '{}'
expect "$out" "\"id\":$n,\"ok\":true"
expect "$out" '"bot1"'

# ---- A chat answered through the gateway.
key=agent:bot1:main
rpc chat.send "{\"sessionKey\":\"$key\",\"message\":\"hello-41\",\"idempotencyKey\":\"k-41\"}"
expect "$res" '"ok":true'
await '"state":"final"' 120 || fail "no final chat event: $(chat_events $key | tail -3)"
expect "$(chat_events $key)" 'stand-in reply: '
expect "$(model_posts)" 'hello-41'
call chat_with_agent '{"agentId":"bot1","message":"hello-42"}'
expect "$out" "\"id\":$n,\"ok\":true"
expect "$out" 'stand-in reply: '

# ---- An aborted run: the model never answers, the abort ends the run.
model_mode hang
rpc chat.send "{\"sessionKey\":\"$key\",\"message\":\"hello-43\",\"idempotencyKey\":\"k-43\"}"
expect "$res" '"ok":true'
for _ in $(seq 300); do
  grep -q 'hello-43' <<< "$(model_posts)" && break
  sleep 0.2
done
grep -q 'hello-43' <<< "$(model_posts)" || fail "the run never reached the model"
rpc chat.abort "{\"sessionKey\":\"$key\"}"
expect "$res" '"ok":true'
expect "$res" '"aborted":true'
await '"state":"aborted"' 60 || fail "no aborted chat event: $(chat_events $key | tail -3)"

# ---- A failed run ends with the gateway's error event.
model_mode error
rpc chat.send "{\"sessionKey\":\"$key\",\"message\":\"hello-44\",\"idempotencyKey\":\"k-44\"}"
expect "$res" '"ok":true'
await '"state":"error"' 180 || fail "no error chat event: $(chat_events $key | tail -3)"
expect "$(chat_events $key | grep '"state":"error"')" '"errorMessage":'
model_mode ok

# ---- Deletion of the agent a bot of this application owns: gone from the gateway's list.
printf '{"bot1":{"bot_id":"b-1"}}' > "$HOME/.ulmaro/bot-identity.json"
call delete_openclaw_agent '{"agentId":"bot1"}'
expect "$out" "\"id\":$n,\"ok\":true"
for _ in $(seq 50); do
  rpc agents.list '{}'
  grep -qF '"id":"bot1"' <<< "$res" || break
  sleep 0.2
done
grep -qF '"id":"bot1"' <<< "$res" && fail "bot1 still listed: $res"

# What an agent's database holds: "<tables> <whether schema_meta is among them>".
db_tables() {  # db_tables AGENT
  node_js '
    const { DatabaseSync } = require("node:sqlite");
    const d = new DatabaseSync(process.argv[1]);
    const n = (sql, ...a) => d.prepare(sql).get(...a).n;
    console.log(n("SELECT count(*) AS n FROM sqlite_master WHERE type = ?", "table"),
      n("SELECT count(*) AS n FROM sqlite_master WHERE name = ?", "schema_meta"));
  ' "$OC/agents/$1/agent/openclaw-agent.sqlite"
}

# ---- The agent made again under its id: the gateway process that deleted it would give it a database
# without tables, so that process is restarted first, and the agent answers.
started=$(date +%s)
call register_openclaw_agent '{"agentId":"bot1","agentName":"测试机器人","identityContent":"# IDENTITY.md\n- Name: 测试机器人\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"bot1\"}"
logged 'restarting the gateway: register_openclaw_agent: agent bot1 was deleted by the gateway process listening now'
echo "made again with its id, the gateway restarted first: $(($(date +%s) - started)) s" >&2
call chat_with_agent '{"agentId":"bot1","message":"hello-45"}'
expect "$out" "\"id\":$n,\"ok\":true"
expect "$out" 'stand-in reply: '
[ "$(db_tables bot1 | cut -d' ' -f2)" = 1 ] || fail "bot1's database: $(db_tables bot1)"

# ---- The same fault made past the application, the gateway asked directly: its next start would be
# refused for the empty database. And a lock of openclaw.json left by a gateway killed while it held it
# (the holder gone, its takeover folder left), which holds up every later write of the gateway.
call register_openclaw_agent '{"agentId":"bot2","agentName":"b2","identityContent":"# IDENTITY.md\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"bot2\"}"
call chat_with_agent '{"agentId":"bot2","message":"hello-46"}'
expect "$out" 'stand-in reply: '
rpc agents.delete '{"agentId":"bot2"}'
expect "$res" '"ok":true'
rpc agents.create "{\"name\":\"bot2\",\"workspace\":\"$OC/workspace/bot2\"}"
expect "$res" '"ok":true'
call chat_with_agent '{"agentId":"bot2","message":"hello-47"}'
expect "$out" '500 Internal Server Error'
[ "$(db_tables bot2)" = "0 0" ] || fail "bot2's database after the fault: $(db_tables bot2)"
call disconnect_gateway '{}'
stop_gateway
printf '{\n  "pid": 999999,\n  "createdAt": "2026-01-01T00:00:00.000Z",\n  "starttime": 1\n}\n\t \t\n' > "$OC/openclaw.json.lock"
mkdir "$OC/openclaw.json.lock.reclaim"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
echo "start after SIGTERM with an empty agent database and a stale lock: $(($(date +%s) - started)) s" >&2
logged "agent database $OC/agents/bot2/agent/openclaw-agent.sqlite has no schema ownership metadata (0 tables)"
aside=$(find "$OC/agents/bot2/agent" -name 'openclaw-agent.sqlite.no-schema-*')
[ -n "$aside" ] || fail "nothing set aside: $(ls -la "$OC/agents/bot2/agent")"
logged "removed the lock $OC/openclaw.json.lock whose holder (pid 999999) no longer runs"
[ ! -e "$OC/openclaw.json.lock.reclaim" ] || fail "the takeover folder stayed"
for agent in bot1 bot2; do
  call chat_with_agent "{\"agentId\":\"$agent\",\"message\":\"hello-48\"}"
  expect "$out" 'stand-in reply: '
done
# The gateway's writes are not held up: a deletion is answered at once, not after its lock's time-out.
printf '{"bot2":{"bot_id":"b-2"}}' > "$HOME/.ulmaro/bot-identity.json"
started=$(date +%s)
call delete_openclaw_agent '{"agentId":"bot2"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"deleted\"}"
[ $(($(date +%s) - started)) -lt 15 ] || fail "the deletion took $(($(date +%s) - started)) s"
echo ok
