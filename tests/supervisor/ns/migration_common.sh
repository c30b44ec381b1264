# Helpers of the migration bodies, sourced after common.sh.
CONFIG=$HOME/.ulmaro
GW_HOME=$HOME/.openclaw
STARTED='{"event":"gateway:migration-started","payload":{"version":"9.9.9"}}'
done_event() { printf '{"event":"gateway:migration-done","payload":{"detail":"%s","ok":%s,"version":"9.9.9"}}' "$2" "$1"; }

# One gateway start as a connect makes it: events on $W/events.N, the log on $W/probe.N.log.
probe() {
  (cd "$W" && "$W/app/ensure-gateway-probe") > "$W/events.$1" 2> "$W/probe.$1.log" || fail "probe $1 failed"
}
# Ends the gateway this test started last, so the next probe starts one again.
stop_gateway() {
  local pid
  pid=$(grep '"kind":"start"' "$JOURNAL" | tail -1 | sed 's/.*"pid":\([0-9]*\).*/\1/')
  kill "$pid"
  wait_gone "$pid" gateway
}
doctor_runs() {
  grep -c '"kind":"cli","argv":\["doctor","--fix","--non-interactive","--generate-gateway-token"\],"execArgv":\["--stack-size=8192"\]' \
    "$JOURNAL" || true
}
# Asserts a Python expression over the parsed JSON file, bound to `d`.
json_check() {
  python3 - "$1" "$2" <<'PY' || fail "$2: $(cat "$1")"
import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}
# The stand-in runtime's package declares the gateway's own table with the column the patch adds
# (a gateway that expects it); without this the migration leaves databases alone.
declare_patched_schema() {
  mkdir -p "$W/app/runtime/openclaw/dist"
  printf 'const schema = `CREATE TABLE IF NOT EXISTS session_pending_inputs (\n  seq INTEGER,\n  consumed_event_id TEXT\n);`;\n' \
    > "$W/app/runtime/openclaw/dist/agent-db.js"
}
