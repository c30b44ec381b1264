# Agent listing and chat through the headless driver against the stand-in gateway, inside a private
# pid + network + mount namespace (port 18789 and every process here are the test's own):
#   unshare --pid --net --fork --mount-proc --kill-child bash agents_and_chat.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
printf '{"gateway":{"auth":{"mode":"token","token":"t1"}}}' > "$HOME/.openclaw/openclaw.json"

. "$SRC/tests/support/ns/session.sh"

# Nothing listens yet.
out=$(ask 1 '{"id":1,"cmd":"chat_with_agent","args":{"agentId":"main","message":"hi"}}')
expect "$out" '{"id":1,"ok":false,"error":"无法连接 Gateway: '

# The command line prints a log line before the list.
launcher=$W/app/runtime/bin/openclaw
mv "$launcher" "$launcher.real"
printf '#!/bin/sh\necho "loading 2 plugins"\necho \x27[{"id":"main","name":"Main"}]\x27\n' > "$launcher"
chmod +x "$launcher"
out=$(ask 2 '{"id":2,"cmd":"list_agents"}')
expect "$out" '{"id":2,"ok":true,"value":[{"id":"main","name":"Main"}]}'
logged "list_agents: extracted JSON from mixed output, 1 agents"
mv "$launcher.real" "$launcher"

out=$(ask 3 '{"id":3,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":3,"ok":true,"value":"connected"}'

# The command line fails: the model list answers.
printf '%s' '{"agentsList":{"mode":"fail","stderr":"boom"},"http":{"models":{"status":200,"body":{"data":[
  {"id":"openclaw/default"},{"id":"openclaw/main","name":"Main"},{"id":"other/x"},{"id":"openclaw/ops"}]}}}}' > "$CONTROL"
out=$(ask 4 '{"id":4,"cmd":"list_agents"}')
expect "$out" '{"id":4,"ok":true,"value":[{"id":"main","name":"Main"},{"id":"ops","name":"openclaw/ops"}]}'
logged "openclaw agents list failed: boom"
logged "list_agents: trying HTTP API http://127.0.0.1:18789/v1/models"
grep -q '"authorization":"Bearer t1"' <<< "$(grep '"path":"/v1/models"' "$JOURNAL")" || fail "model list request: $(grep http "$JOURNAL")"

# Neither the command line nor the model list: the request over the connection answers.
printf '%s' '{"agentsList":{"mode":"garbage"},"http":{"models":{"status":404,"raw":"no"}}}' > "$CONTROL"
out=$(ask 5 '{"id":5,"cmd":"list_agents"}')
expect "$out" '{"id":5,"ok":true,"value":[{"id":"main","name":"main"}]}'
logged "list_agents: HTTP API returned status 404 Not Found"
logged "list_agents: RPC returned 1 agents"

# Chat: the exact body and the bearer token, then the error answers.
printf '{}' > "$CONTROL"
out=$(ask 6 '{"id":6,"cmd":"chat_with_agent","args":{"agentId":"main","message":"hi"}}')
expect "$out" '{"id":6,"ok":true,"value":"echo: hi"}'
grep -qF '"authorization":"Bearer t1","body":"{\"model\":\"openclaw/main\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}"' \
  <<< "$(grep '"path":"/v1/chat/completions"' "$JOURNAL" | tail -1)" ||
  fail "chat request: $(grep completions "$JOURNAL")"
logged "chat_with_agent called: agent=main, message=hi"

printf '{"http":{"completions":{"status":401,"raw":"nope"}}}' > "$CONTROL"
out=$(ask 7 '{"id":7,"cmd":"chat_with_agent","args":{"agentId":"main","message":"hi"}}')
expect "$out" '{"id":7,"ok":false,"error":"Gateway 错误: 401 Unauthorized - nope"}'
printf '{"http":{"completions":{"status":200,"body":{"choices":[]}}}}' > "$CONTROL"
out=$(ask 8 '{"id":8,"cmd":"chat_with_agent","args":{"agentId":"main","message":"hi"}}')
expect "$out" '{"id":8,"ok":false,"error":"No response choices"}'
printf '{"http":{"completions":{"status":200,"body":{"choices":[{"message":{"content":null}}]}}}}' > "$CONTROL"
out=$(ask 9 '{"id":9,"cmd":"chat_with_agent","args":{"agentId":"main","message":"hi"}}')
expect "$out" '{"id":9,"ok":false,"error":"解析响应失败: '

exec {DRIVER[1]}>&-
echo ok
