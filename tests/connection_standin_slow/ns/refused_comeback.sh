# A gateway that refused to start comes back in the same run of the driver, started by the real
# gateway start and read from its real log, inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash refused_comeback.sh WORK ULMARO_CMD SOURCE_DIR
# A key the gateway does not know: the same configuration is not started again, an edit by hand
# brings the link without a request. Then the port held by another socket: started again as it is.
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
OC=$HOME/.openclaw/openclaw.json
cat > "$OC" << 'JSON'
{"gateway":{"auth":{"mode":"token","token":"t0"}},
 "models":{"providers":{"p":{"baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"m","name":"m","bogusKey":1}]}}}}
JSON
printf '{"unknownKeys":["bogusKey"]}' > "$CONTROL"
starts() { grep -c '"kind":"start"' "$JOURNAL" 2> /dev/null || true; }
ASK_TIMEOUT=180
. "$SRC/tests/support/ns/session.sh"
# Until the driver's link is up (at most a minute), asking nothing else of it.
linked() {
  for _ in $(seq 120); do
    call get_connection_state
    grep -qF '"value":"Authenticated"' <<< "$out" && return 0
    sleep 0.5
  done
  fail "no link: $(tail -5 "$W/driver.err")"
}

call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":false,\"error\":\"Gateway 未能启动：Invalid config: openclaw.json:"
expect "$out" 'models.providers.p.models[0]: Unrecognized key: \"bogusKey\"（WS connect: '
[ "$(starts)" = 1 ] || fail "starts: $(starts)"
# The page's next attempt: the same configuration is not started again, its reason stays the answer.
call connect_gateway
expect "$out" 'Unrecognized key: \"bogusKey\"'
logged 'the refused start is watched and nothing it was given changed'
[ "$(starts)" = 1 ] || fail "started again with the same configuration: $(starts)"

# Mended by hand: the link comes without a request, the reason goes.
node -e '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  delete c.models.providers.p.models[0].bogusKey;
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));' "$OC"
linked
grep -qF '{"event":"gateway:connected"' "$W/transcript" || fail "no gateway:connected"
call get_gateway_diag
expect "$out" '"value":{"lastError":null,"state":"Authenticated"}'
[ "$(starts)" = 2 ] || fail "starts after the edit: $(starts)"
logged 'starting the refused gateway again: what it is given changed'
echo "final refusal mended by hand: linked" >&2

# ---- A port another socket holds (bound, not listening: nothing to stop) refuses the start; once it is
# let go, the same configuration starts.
call disconnect_gateway
curl -s -X POST http://127.0.0.1:18789/__standin/exit > /dev/null || true
for _ in $(seq 200); do (: > /dev/tcp/127.0.0.1/18789) 2> /dev/null || break; sleep 0.05; done
# The stand-in may have closed its end of the last connection first, which then holds the port in TIME_WAIT
# for up to a minute, and a plain bind waits for that to end. So the holder binds with SO_REUSEADDR, which
# passes the TIME_WAIT, and clears it at once: a bind of the gateway's (which sets SO_REUSEADDR as well) then
# finds a bound socket that does not share its address, and is refused.
python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 18789))
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
open(sys.argv[1], "w").close()
time.sleep(600)' "$W/bound" &
holder=$!
for _ in $(seq 1300); do [ -e "$W/bound" ] && break; kill -0 "$holder" 2> /dev/null || break; sleep 0.1; done
[ -e "$W/bound" ] || fail "the port could not be bound for the holder"
before=$(starts)
n=$((n + 1))
echo "{\"id\":$n,\"cmd\":\"connect_gateway\",\"args\":{}}" >&"${DRIVER[1]}"
held() { grep -q 'another gateway instance is already listening on ws://127.0.0.1:18789' "$HOME/.ulmaro/logs/gateway.log"; }
for _ in $(seq 600); do held && break; sleep 0.1; done
held || fail "no refusal for the held port: $(tail -5 "$HOME/.ulmaro/logs/gateway.log")"
# Let go once the driver has seen the holder: one gone before its first look is one it never saw, and
# only the pace (a minute) would start the gateway again.
seen() { grep -q 'what holds the gateway back is there' "$W/driver.err"; }
for _ in $(seq 600); do seen && break; sleep 0.1; done
seen || fail "the driver did not see the holder: $(tail -5 "$W/driver.err")"
kill "$holder"
wait "$holder" 2> /dev/null || true
while IFS= read -r -t 180 line <&"${DRIVER[0]}"; do
  echo "$line" >> "$W/transcript"
  case $line in *"\"id\":$n,"*) out=$line && break ;; esac
done
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
logged 'gateway refused for now (another gateway instance is already listening on ws://127.0.0.1:18789)'
[ "$(starts)" -gt "$((before + 1))" ] || fail "not started again: $(starts) after $before"
echo ok
