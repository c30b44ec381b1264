# The first start of the real gateway after a provider saved from the wizard's custom entry: the
# migration and the gateway's doctor, the fix-ups it must accept, the connection with the right, a
# wrong and no token, reconnecting, loopback only; then a stop, the migration again over the
# databases the gateway made, and a second start that comes up. Inside a private pid + network +
# mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash first_start.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=300
OC=$HOME/.openclaw
version=$(node_js 'console.log(require(process.argv[1]).version)' "$W/app/runtime/openclaw/package.json")
touch "$W/before-start"

# The wizard's custom entry sends the typed model as {id, name} only.
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$OC/openclaw.json"
. "$SRC/tests/support/ns/session.sh"
out=$(ask 1 "{\"id\":1,\"cmd\":\"configure_ai_provider\",\"args\":{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}}")
expect "$out" '{"id":1,"ok":true,"value":"ok"}'

started=$(date +%s)
out=$(ask 2 '{"id":2,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"event":"gateway:migration-started","payload":{"version":"'"$version"'"}}'
expect "$out" '{"event":"gateway:migration-done","payload":{"detail":"","ok":true,"version":"'"$version"'"}}'
expect "$out" '{"id":2,"ok":true,"value":"connected"}'
echo "first start with the doctor: $(($(date +%s) - started)) s" >&2
[ "$(cat "$HOME/.ulmaro/doctor_$version")" = "$version" ] || fail "no doctor marker"

# The fix-ups the gateway accepted: loopback only, its chat-completions endpoint on.
[ "$(listening | tr '\n' ' ')" = '127.0.0.1:18789 [::1]:18789 ' ] || fail "listening on: $(listening)"
node_js '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const m = c.models.providers.custom.models[0];
  if (c.gateway.bind !== "loopback") throw new Error("bind " + c.gateway.bind);
  if (c.gateway.http.endpoints.chatCompletions.enabled !== true) throw new Error("chat completions off");
  if (m.contextWindow !== undefined && !(m.contextWindow > 0)) throw new Error("contextWindow " + m.contextWindow);
' "$OC/openclaw.json" || fail "configuration after the start: $(cat "$OC/openclaw.json")"

out=$(ask 3 '{"id":3,"cmd":"get_connection_state"}')
expect "$out" '"value":"Authenticated"'
out=$(ask 4 '{"id":4,"cmd":"list_agents"}')
expect "$out" '"id":4,"ok":true'
expect "$out" '"main"'

# The OpenAI-compatible endpoint answers with the token (through an agent run on the model).
out=$(ask 5 '{"id":5,"cmd":"chat_with_agent","args":{"agentId":"main","message":"ping-7"}}')
expect "$out" '"id":5,"ok":true'
expect "$out" 'stand-in reply: '
expect "$(model_posts)" 'ping-7'

# Reconnect.
out=$(ask 6 '{"id":6,"cmd":"disconnect_gateway"}')
started=$(date +%s%N)
out=$(ask 7 '{"id":7,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":7,"ok":true,"value":"connected"}'
echo "reconnect: $((($(date +%s%N) - started) / 1000000)) ms" >&2

# A wrong token and no token: refused, and the answer says so.
other() {  # other HOME_DIR CMD ARGS: a one-shot driver beside the same runtime
  (cd "$W/app" && HOME=$1 ./ulmaro-cmd "$2" "$3" 2>> "$W/other.err") || true
}
mkdir -p "$W/wrong/.openclaw" "$W/none/.openclaw"
printf '{"gateway":{"auth":{"mode":"token","token":"not-the-token"}}}' > "$W/wrong/.openclaw/openclaw.json"
out=$(other "$W/wrong" connect_gateway '{}')
expect "$out" '"ok":false'
expect "$out" 'Gateway token 不匹配'
# Without a token the gateway asks for a device identity; the answer says what is missing, its words kept.
printf '{}' > "$W/none/.openclaw/openclaw.json"
out=$(other "$W/none" connect_gateway '{}')
expect "$out" '"ok":false'
expect "$out" '缺少 Gateway token：openclaw.json 中没有 gateway.auth.token'
expect "$out" '（Gateway：device identity required）'
out=$(ask 8 '{"id":8,"cmd":"get_connection_state"}')
expect "$out" '"value":"Authenticated"'

# A stop, then the migration again over the databases the gateway made (a new version's first
# start, or a start after a failed one), with a model limit written as 0 by an older build: the
# gateway comes up, and the agent database keeps the schema the gateway made.
db=$OC/agents/main/agent/openclaw-agent.sqlite
[ -f "$db" ] || fail "no agent database after the first start"
columns() {
  node_js 'const {DatabaseSync} = require("node:sqlite"); const d = new DatabaseSync(process.argv[1]);
    console.log(d.prepare("PRAGMA table_info(session_pending_inputs)").all().map(c => c.name).join(","));' "$db"
}
before=$(columns)
out=$(ask 9 '{"id":9,"cmd":"disconnect_gateway"}')
stop_gateway
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.models.providers.custom.models[0].contextWindow = 0;
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
rm "$HOME/.ulmaro/doctor_$version"
started=$(date +%s)
out=$(ask 10 '{"id":10,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"event":"gateway:migration-done","payload":{"detail":"","ok":true,"version":"'"$version"'"}}'
expect "$out" '{"id":10,"ok":true,"value":"connected"}'
echo "second start with the migration: $(($(date +%s) - started)) s" >&2
[ "$(columns)" = "$before" ] || fail "session_pending_inputs columns: $before → $(columns)"
out=$(ask 11 '{"id":11,"cmd":"chat_with_agent","args":{"agentId":"main","message":"ping-8"}}')
expect "$out" '"id":11,"ok":true'

# The gateway wrote nothing into the runtime folder (its files are hard links into the cache).
changed=$(find "$W/app/runtime" -newer "$W/before-start" | head -5)
[ -z "$changed" ] || fail "the runtime folder changed: $changed"
echo ok
