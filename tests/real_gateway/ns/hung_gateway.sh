# A fresh home's first connect links although the gateway's event loop is held 15 s right after its
# port listens (as while it loads its plugins on a busy machine: the connect waits for the gateway it
# started past the open limit of a running one). The runtime's gateway listening on the port is kept
# by the application's start-ups while it answers its health check; stopped with SIGSTOP it still
# takes connections into the kernel's backlog and answers nothing: the next start-up stops it
# (SIGTERM, continued so that it acts on it) and the connect links with a new gateway. A gateway
# stopped while it starts, before it listens, ends the connect's wait at once and is ended: nothing
# stays stopped. A gateway restarting itself in its own process (its port closed) is waited for by a
# connect of another process, not stopped. One whose event loop is never freed is stopped by the connect
# that started it at the end of its start wait, whose answer says how long it waited. The moments come from
# the gateway itself (hold_after_listen.cjs, hold_at_line.cjs and stop_at_line.cjs, preloaded into it).
# Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash hung_gateway.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$HOME/.openclaw/openclaw.json"
driver() {  # driver OUT ARGS...: one run of the driver in the application's folder, bounded
  local out=$1
  shift
  (cd "$W/app" && timeout 600 ./ulmaro-cmd "$@" > "$W/$out" 2>> "$W/driver.err") || fail "$*: $(cat "$W/$out")"
  grep -qF '"ok":true' "$W/$out" || fail "$*: $(cat "$W/$out")"
}
gateway() { for p in $(gateway_pids); do [ "$(cat "/proc/$p/comm" 2> /dev/null)" = openclaw-gatewa ] && echo "$p"; done; return 0; }
driver configure.out configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
started=$(date +%s)
# Armed later (restart.hold names the moment): the gateway's restart in its own process held until the
# test lets it go.
: > "$W/restart.hold"
NODE_OPTIONS="--require $SRC/tests/real_gateway/ns/hold_after_listen.cjs --require $SRC/tests/real_gateway/ns/hold_at_line.cjs" \
  HOLD_AFTER_LISTEN_MS=15000 HOLD_AT_LINE=$W/restart.hold HOLD_UNTIL_CHANGED=$W/restart.release \
  driver first.out connect_gateway
echo "first start with the doctor, the gateway's event loop held 15 s once it listened: $(($(date +%s) - started)) s" >&2
first=$(gateway)
[ -n "$first" ] || fail "no gateway runs"
grep -q "hold_after_listen: event loop held 15000 ms" <<< "$(gateway_log)" || fail "the gateway's event loop was not held"

# Answering its health check, it is kept across start-ups.
for round in 1 2; do
  driver "startup.$round.out" --startup connect_gateway
  [ "$(gateway)" = "$first" ] || fail "start-up $round replaced the gateway ($first, now $(gateway))"
done
grep -q "kill_legacy_gateway: kept the runtime's listening gateway pid $first" "$W/driver.err" || fail "no kept line"

# A change of its own configuration (a gateway key) restarts the gateway in its own process, its port closed
# meanwhile; held there, as a slow machine holds it, a connect of another process comes: it waits for that
# gateway instead of stopping it and starting another, and links once it listens again.
printf 'restart mode: in-process restart' > "$W/restart.hold"
node_js 'const fs = require("fs"); const f = process.argv[1]; const c = JSON.parse(fs.readFileSync(f, "utf8"));
  c.gateway.controlUi = { ...c.gateway.controlUi, enabled: false }; fs.writeFileSync(f, JSON.stringify(c, null, 2));' \
  "$HOME/.openclaw/openclaw.json"
for _ in $(seq 1200); do [ -f "$W/restart.hold.at" ] && break; sleep 0.1; done
[ -f "$W/restart.hold.at" ] || fail "the gateway did not restart in its own process: $(gateway_log | tail -5)"
[ -z "$(listening)" ] || fail "the gateway restarting in its own process listens: $(listening)"
(cd "$W/app" && timeout 600 ./ulmaro-cmd connect_gateway > "$W/restarting.out" 2> "$W/restarting.err") &
restarting=$!
for _ in $(seq 1200); do grep -q "runs without listening yet" "$W/restarting.err" && break; sleep 0.1; done
grep -q "ensure_gateway_running: the runtime's gateway pid $first runs without listening yet" "$W/restarting.err" ||
  fail "the connect did not wait for the restarting gateway: $(cat "$W/restarting.err")"
released=$(date +%s)
: > "$W/restart.release"
wait "$restarting" || fail "connect while it restarted: $(cat "$W/restarting.out")"
cat "$W/restarting.err" >> "$W/driver.err"
grep -qF '"ok":true,"value":"connected"' "$W/restarting.out" || fail "connect while it restarted: $(cat "$W/restarting.out")"
echo "the gateway let go from its restart in its own process: linked after $(($(date +%s) - released)) s" >&2
[ "$(gateway)" = "$first" ] || fail "the restarting gateway was replaced ($first, now $(gateway))"
grep -q "stopping gateway pid" "$W/restarting.err" && fail "the connect stopped a gateway: $(cat "$W/restarting.err")"

# Stopped: the port still takes connections.
kill -STOP "$first"
(: > /dev/tcp/127.0.0.1/18789) 2> /dev/null || fail "the stopped gateway's port takes no connection"
started=$(date +%s)
(cd "$W/app" && timeout 120 ./ulmaro-cmd --startup connect_gateway > "$W/hung.out" 2> "$W/hung.err") ||
  fail "no answer within 120 s after the gateway was stopped: $(cat "$W/hung.out" "$W/hung.err")"
cat "$W/hung.err" >> "$W/driver.err"
echo "start-up and connect with the gateway stopped: $(($(date +%s) - started)) s" >&2
grep -qF '"ok":true' "$W/hung.out" || fail "connect: $(cat "$W/hung.out")"
grep -q "kill_legacy_gateway: the runtime's listening gateway pid $first did not answer its health check" "$W/hung.err" ||
  fail "no line for the stopped gateway: $(cat "$W/hung.err")"
state=$(sed 's/^.*) \(.\).*/\1/' "/proc/$first/stat" 2> /dev/null || true)
[ -z "$state" ] || [ "$state" = Z ] || fail "the stopped gateway $first still runs (state $state)"
second=$(gateway)
[ -n "$second" ] && [ "$second" != "$first" ] || fail "no new gateway ($first, now ${second:-none})"
# Continued after its SIGTERM, it acted on it (stopped, it would have said nothing until the kill). Its
# shutdown took 8 s in one run and more than the grace in another on a loaded machine, when it was
# killed: either way no second unclean boot, and the breaker quiet.
log=$(gateway_log)
grep -q "received SIGTERM; shutting down" <<< "$log" || fail "the gateway did not act on SIGTERM"
if grep -q "still running .* after SIGTERM" "$W/hung.err"; then
  echo "the stopped gateway's shutdown outlived the grace: killed" >&2
else
  echo "the stopped gateway ended by itself after SIGTERM" >&2
fi
grep -q "restart-loop breaker tripped" <<< "$log" && fail "the breaker tripped"

# Stopped while it starts, at its first line (long before it listens): the connect stops waiting (its
# start wait is 120 s), ends it and says so.
stop_gateway
printf 'loading configuration' > "$W/boot.stop"
rc=0
(cd "$W/app" && NODE_OPTIONS="--require $SRC/tests/real_gateway/ns/stop_at_line.cjs" STOP_AT_LINE=$W/boot.stop \
  STOP_AT_LINE_IN=gateway timeout 100 ./ulmaro-cmd connect_gateway > "$W/boot.out" 2> "$W/boot.err") || rc=$?
answered=$(date +%s.%N)
cat "$W/boot.err" >> "$W/driver.err"
[ "$rc" = 1 ] || fail "connect with the gateway stopped while it started: exit $rc: $(cat "$W/boot.out")"
grep -qF '"error":"WS connect: the gateway we started was stopped (SIGSTOP) before it answered, and has been ended"' \
  "$W/boot.out" || fail "connect: $(cat "$W/boot.out")"
booting=$(cat "$W/boot.stop.at")
awk -v a="$answered" -v s="$(stat -c %.3Y "$W/boot.stop.at")" \
  'BEGIN { printf "the connect answered %.1f s after the gateway stopped itself\n", a - s }' >&2
for stat in /proc/[0-9]*/stat; do
  [ "$(sed 's/^.*) \(.\).*/\1/' "$stat" 2> /dev/null || true)" = T ] && fail "${stat%/stat} stays stopped"
done
state=$(sed 's/^.*) \(.\).*/\1/' "/proc/$booting/stat" 2> /dev/null || true)
[ -z "$state" ] || [ "$state" = Z ] || fail "the gateway stopped while it started ($booting) still runs (state $state)"

# Its event loop held for good once it listens (it never answers again): the connect that started it stops
# it once its start wait is over, says how long it waited, and leaves nothing running.
rc=0
(cd "$W/app" && NODE_OPTIONS="--require $SRC/tests/real_gateway/ns/hold_after_listen.cjs" HOLD_AFTER_LISTEN_MS=3600000 \
  timeout 300 ./ulmaro-cmd connect_gateway '{"startup_wait_secs":30}' > "$W/silent.out" 2> "$W/silent.err") || rc=$?
cat "$W/silent.err" >> "$W/driver.err"
[ "$rc" = 1 ] || fail "connect to a gateway that never answers: exit $rc: $(cat "$W/silent.out")"
grep -qE '"error":"WS connect: the gateway we started answered nothing within [0-9]+ s and has been stopped"' \
  "$W/silent.out" || fail "connect to a gateway that never answers: $(cat "$W/silent.out")"
grep -o 'answered nothing within [0-9]* s' "$W/silent.out" | head -1 | sed 's/^/the silent gateway: /' >&2
[ -z "$(gateway_pids)" ] || fail "the silent gateway still runs: $(gateway_pids)"
echo ok
