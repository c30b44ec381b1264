# The runtime's gateway listening on the port is kept at start-up only while it answers its health
# check. Stopped (SIGSTOP) it still takes connections into the kernel's backlog and answers nothing:
# the start-up stops it (SIGTERM, continued so that it acts on it: it ends cleanly) and the connect
# that follows links with a new gateway. One that answers its health check but opens no WebSocket is
# kept by the start-up, and the connect that finds it so stops it and starts anew. A gateway just
# started is waited for past the open limit of a running one, also by another driver's connect, which
# neither stops it nor starts a second one. The drivers' open limit is a second
# (ULMARO_CMD_OPEN_WAIT_MS), so that a gateway that never opens costs no more.
source "$(dirname "$0")/common.sh"
make_app
mkdir -p "$HOME/.openclaw"
printf '{"gateway":{"auth":{"mode":"token","token":"t0"}}}' > "$HOME/.openclaw/openclaw.json"
driver() {  # driver NAME ARGS...: one run of the driver, its answer in NAME.out, its log in NAME.err
  local name=$1
  shift
  # A connect to a gateway that answers nothing would wait for ever: bounded, so that the test fails.
  (cd "$W/app" && ULMARO_CMD_OPEN_WAIT_MS=1000 timeout 120 ./ulmaro-cmd "$@" > "$W/$name.out" 2> "$W/$name.err") ||
    fail "$*: $(cat "$W/$name.out" "$W/$name.err")"
}
pid_of_start() { grep '"kind":"start"' "$JOURNAL" | sed -n "$1p" | sed 's/.*"pid":\([0-9]*\).*/\1/'; }

# Right after its start the gateway answers its health check and holds the upgrade for longer than the
# open limit, as the real one does while it loads its plugins on a busy machine.
printf '{"upgradeDelayMs":3000}' > "$W/app/runtime/openclaw/standin.json"
driver first connect_gateway
grep -qF '"ok":true' "$W/first.out" || fail "first connect: $(cat "$W/first.out")"
first=$(pid_of_start 1)
[ -n "$first" ] || fail "no start: $(cat "$JOURNAL")"
grep -q "\"pid\":$first,\"kind\":\"upgrade-held\"" "$JOURNAL" || fail "the upgrade was not held: $(cat "$JOURNAL")"
rm "$W/app/runtime/openclaw/standin.json"

# Answering, it is kept.
driver kept --startup connect_gateway
grep -qF '"ok":true' "$W/kept.out" || fail "connect after a start-up: $(cat "$W/kept.out")"
grep -q "kill_legacy_gateway: kept the runtime's listening gateway pid $first" "$W/kept.err" || fail "not kept: $(cat "$W/kept.err")"
[ "$(starts "$JOURNAL")" = 1 ] || fail "a gateway that answers was replaced: $(cat "$JOURNAL")"

kill -STOP "$first"
driver hung --startup connect_gateway
grep -qF '"ok":true' "$W/hung.out" || fail "connect after the start-up: $(cat "$W/hung.out")"
grep -q "kill_legacy_gateway: the runtime's listening gateway pid $first did not answer its health check within 5000 ms, stopping it" \
  "$W/hung.err" || fail "no line for the hung gateway: $(cat "$W/hung.err")"
grep -q "kill_legacy_gateway: pid $first was stopped, continued so that it ends" "$W/hung.err" || fail "not continued: $(cat "$W/hung.err")"
grep -q "still running" "$W/hung.err" && fail "killed after the grace: $(cat "$W/hung.err")"
wait_gone "$first" "the stopped gateway"
# It acted on SIGTERM and ended by itself; the connect linked with a second gateway.
grep -q "\"pid\":$first,\"kind\":\"signal\",\"signal\":\"SIGTERM\"" "$JOURNAL" || fail "no SIGTERM: $(cat "$JOURNAL")"
grep -q "\"pid\":$first,\"kind\":\"exit\",\"code\":0" "$JOURNAL" || fail "no clean end: $(cat "$JOURNAL")"
[ "$(starts "$JOURNAL")" = 2 ] || fail "expected a second start: $(cat "$JOURNAL")"
second=$(pid_of_start 2)
gone "$second" && fail "the new gateway is not running"
grep -q "\"pid\":$second,\"kind\":\"ws-in\"" "$JOURNAL" || fail "no link with the new gateway: $(cat "$JOURNAL")"

# It answers its health check and opens no WebSocket any more.
curl -s -X POST -d '{"hold":true}' http://127.0.0.1:18789/__standin/upgrades > /dev/null
driver upgrades --startup connect_gateway
grep -qF '"ok":true' "$W/upgrades.out" || fail "connect: $(cat "$W/upgrades.out")"
grep -q "kill_legacy_gateway: kept the runtime's listening gateway pid $second" "$W/upgrades.err" ||
  fail "the start-up did not keep it: $(cat "$W/upgrades.err")"
grep -q "\"pid\":$second,\"kind\":\"upgrade-held\"" "$JOURNAL" || fail "no upgrade held: $(cat "$JOURNAL")"
grep -qF "connect: the runtime's gateway is hung (WS connect: the gateway accepted the connection but did not answer within 1 s); starting it anew" \
  "$W/upgrades.err" || fail "no line for the hung gateway: $(cat "$W/upgrades.err")"
grep -q "stop_hung_gateway: kill $second" "$W/upgrades.err" || fail "not stopped: $(cat "$W/upgrades.err")"
wait_gone "$second" "the gateway that opened nothing"
grep -q "\"pid\":$second,\"kind\":\"exit\",\"code\":0" "$JOURNAL" || fail "no clean end: $(cat "$JOURNAL")"
[ "$(starts "$JOURNAL")" = 3 ] || fail "expected a third start: $(cat "$JOURNAL")"
third=$(pid_of_start 3)
grep -q "\"pid\":$third,\"kind\":\"ws-in\"" "$JOURNAL" || fail "no link with the new gateway: $(cat "$JOURNAL")"

# A start of another driver on its way up (it listens 3 s after its start, as the real gateway once its
# plugins are loaded, or restarting itself in its own process): a connect meanwhile waits for it instead
# of stopping it, and both link with that one gateway.
kill "$third"
wait_gone "$third" "the third gateway"
printf '{"listenDelayMs":3000}' > "$W/app/runtime/openclaw/standin.json"
(cd "$W/app" && timeout 120 ./ulmaro-cmd connect_gateway > "$W/starter.out" 2> "$W/starter.err") &
starter=$!
for _ in $(seq 400); do [ "$(starts "$JOURNAL")" = 4 ] && break; sleep 0.05; done
[ "$(starts "$JOURNAL")" = 4 ] || fail "the other driver started no gateway: $(cat "$JOURNAL")"
fourth=$(pid_of_start 4)
driver meanwhile connect_gateway
wait "$starter" || fail "the starting driver: $(cat "$W/starter.out" "$W/starter.err")"
for out in starter meanwhile; do
  grep -qF '"ok":true,"value":"connected"' "$W/$out.out" || fail "$out: $(cat "$W/$out.out")"
done
grep -q "ensure_gateway_running: the runtime's gateway pid $fourth runs without listening yet" "$W/meanwhile.err" ||
  fail "not waited for: $(cat "$W/meanwhile.err")"
[ "$(starts "$JOURNAL")" = 4 ] || fail "a second gateway was started: $(cat "$JOURNAL")"
grep -q "\"pid\":$fourth,\"kind\":\"signal\"" "$JOURNAL" && fail "the starting gateway was stopped: $(cat "$JOURNAL")"
[ "$(grep "\"pid\":$fourth,\"kind\":\"ws-in\"" "$JOURNAL" | grep -c 'method\\":\\"connect\\"')" = 2 ] ||
  fail "not both linked with it: $(grep "\"pid\":$fourth" "$JOURNAL")"
echo ok
