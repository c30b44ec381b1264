# The headless driver against the stand-in gateway that the real gateway start launches, inside a
# private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash acceptance.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
printf '{"gateway":{"auth":{"mode":"token","token":"  t0 "}}}' > "$HOME/.openclaw/openclaw.json"

. "$SRC/tests/support/ns/session.sh"

out=$(ask 1 '{"id":1,"cmd":"get_openclaw_token"}')
expect "$out" '{"id":1,"ok":true,"value":"  t0 "}'
out=$(ask 2 '{"id":2,"cmd":"get_connection_state"}')
expect "$out" '"value":"Disconnected"'

out=$(ask 3 '{"id":3,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"event":"gateway:connected","payload":{"scopes":["operator.read","operator.write","operator.admin"]}}'
expect "$out" '{"id":3,"ok":true,"value":"connected"}'
out=$(ask 4 '{"id":4,"cmd":"get_connection_state"}')
expect "$out" '"value":"Authenticated"'
out=$(ask 5 '{"id":5,"cmd":"connect_gateway","args":{}}')
[ "$out" = '{"id":5,"ok":true,"value":"already connected"}' ] || fail "second connect: $out"
grep -qE '"raw":"\{\\"id\\":\\"[0-9a-f-]{36}\\",\\"method\\":\\"connect\\",\\"params\\":\{\\"auth\\":\{\\"token\\":\\"  t0 \\"\},\\"caps\\":\[\],\\"client\\":\{\\"id\\":\\"gateway-client\\",\\"mode\\":\\"backend\\",\\"platform\\":\\"linux\\",\\"version\\":\\"1.0.0\\"\},\\"commands\\":\[\],\\"locale\\":\\"zh-CN\\",\\"maxProtocol\\":4,\\"minProtocol\\":3,\\"permissions\\":\{\},\\"role\\":\\"operator\\",\\"scopes\\":\[\\"operator.read\\",\\"operator.write\\",\\"operator.admin\\"\],\\"userAgent\\":\\"corvel-desktop/1.0.0\\"\},\\"type\\":\\"req\\"\}"' <<< "$(grep '"kind":"ws-in"' "$JOURNAL")" \
  || fail "connect request on the wire: $(grep ws-in "$JOURNAL" | sed -n 1p)"

out=$(ask 6 '{"id":6,"cmd":"gateway_rpc","args":{"method":"agents.list","params":{}}}')
id=$(sed -n 's/.*"id":6,"ok":true,"value":{"id":"\([0-9a-f-]*\)","sent":true}.*/\1/p' <<< "$out")
[ ${#id} = 36 ] || fail "gateway_rpc answer: $out"
out=$(ask 7 '{"id":7,"cmd":"get_channels"}')
expect "$out" '{"id":7,"ok":false,"error":"not connected"}'
for _ in $(seq 50); do
  grep -q "\"gateway:event\",\"payload\":{\"id\":\"$id\",\"ok\":true" "$W/transcript" && break
  sleep 0.1
  ask 8 '{"id":8,"cmd":"get_connection_state"}' > /dev/null
done
grep -q "\"gateway:event\",\"payload\":{\"id\":\"$id\",\"ok\":true" "$W/transcript" || fail "no response event for $id"

curl -s -X POST -d '{"code":1000,"reason":"bye"}' http://127.0.0.1:18789/__standin/close > /dev/null
for _ in $(seq 50); do
  out=$(ask 9 '{"id":9,"cmd":"get_connection_state"}')
  grep -q '"gateway:disconnected","payload":null' <<< "$out" && break
  sleep 0.1
done
expect "$out" '{"event":"gateway:disconnected","payload":null}'
out=$(ask 10 '{"id":10,"cmd":"gateway_rpc","args":{"method":"agents.list","params":{}}}')
expect "$out" '{"id":10,"ok":false,"error":"channel closed"}'

# Two retryable refusals, then the third attempt connects.
printf '{"hello":"retryable","retryable":{"count":2,"afterMs":0}}' > "$CONTROL"
before=$(grep -c '"method\\":\\"connect' "$JOURNAL")
out=$(ask 11 '{"id":11,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":11,"ok":true,"value":"connected"}'
after=$(grep -c '"method\\":\\"connect' "$JOURNAL")
[ $((after - before)) = 3 ] || fail "attempts with two refusals: $((after - before))"
echo '{"id":12,"cmd":"disconnect_gateway"}' >&"${DRIVER[1]}"
ask 13 '{"id":13,"cmd":"get_connection_state"}' > /dev/null
curl -s -X POST -d '{}' http://127.0.0.1:18789/__standin/close > /dev/null

# Always refused: exactly 30 attempts, one gateway:error with the command's text.
printf '{"hello":"retryable","retryable":{"count":1000,"afterMs":0}}' > "$CONTROL"
before=$(grep -c '"method\\":\\"connect' "$JOURNAL")
out=$(ask 14 '{"id":14,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":14,"ok":false,"error":"Authentication failed: gateway starting"}'
[ "$(grep -c '"gateway:error"' <<< "$out")" = 1 ] || fail "gateway:error events: $out"
expect "$out" '{"event":"gateway:error","payload":"Authentication failed: gateway starting"}'
after=$(grep -c '"method\\":\\"connect' "$JOURNAL")
[ $((after - before)) = 30 ] || fail "attempts when always refused: $((after - before))"

exec {DRIVER[1]}>&-
echo ok
