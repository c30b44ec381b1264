# Drivers killed at several moments of the first start's doctor: the doctor they leave is ended by
# the next start, which comes up connected with one gateway, both of the gateway's databases passing
# SQLite's integrity check; never two doctors at once. Inside a private pid + network + mount
# namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash kill_rounds.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
OC=$HOME/.openclaw
version=$(node_js 'console.log(require(process.argv[1]).version)' "$W/app/runtime/openclaw/package.json")
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$OC/openclaw.json"
(cd "$W/app" && ./ulmaro-cmd configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}" \
  > "$W/configure.out" 2>> "$W/driver.err") || fail "configure: $(cat "$W/configure.out")"

# The runtime's node processes of the doctor: the one the driver started (a launcher that may
# start the doctor proper as its child) and what it started, marked in their environment, and
# anything titled or started as the doctor.
doctor_pids() {
  local p
  for p in $(gateway_pids); do
    if tr '\0' '\n' < "/proc/$p/environ" 2> /dev/null | grep -q '^ULMARO_GATEWAY_CHILD=' ||
      tr '\0' ' ' < "/proc/$p/cmdline" 2> /dev/null | grep -Eq '^openclaw-doctor|openclaw\.mjs doctor '; then
      echo "$p"
    fi
  done
  return 0
}
gateways() { for p in $(gateway_pids); do [ "$(cat "/proc/$p/comm" 2> /dev/null)" = openclaw-gatewa ] && echo "$p"; done; return 0; }
integrity() {  # integrity DATABASE: SQLite's own check through the runtime's node
  node_js 'const {DatabaseSync} = require("node:sqlite"); const d = new DatabaseSync(process.argv[1]);
    console.log(d.prepare("PRAGMA integrity_check").all().map(r => Object.values(r)[0]).join(","));' "$1"
}

round=0
for delay in 2 8 15; do
  round=$((round + 1))
  rm -f "$HOME/.ulmaro/doctor_$version"
  (cd "$W/app" && exec ./ulmaro-cmd connect_gateway > "$W/killed.$round.out" 2>> "$W/driver.err") &
  driver=$!
  until=$(($(date +%s) + 300))
  while [ -z "$(doctor_pids)" ] && [ "$(date +%s)" -le "$until" ]; do sleep 0.1; done
  [ -n "$(doctor_pids)" ] || fail "round $round: no doctor among: $(ps -eo pid,pgid,comm,args | cut -c1-120)"
  sleep "$delay"
  kill -KILL "$driver"
  wait "$driver" 2> /dev/null || true
  left=$(doctor_pids | tr '\n' ' ')
  started=$(date +%s)
  (cd "$W/app" && ./ulmaro-cmd --startup connect_gateway > "$W/next.$round.out" 2>> "$W/driver.err") ||
    fail "round $round: next start: $(cat "$W/next.$round.out")"
  grep -qF '{"ok":true,"value":"connected"}' "$W/next.$round.out" || fail "round $round: $(cat "$W/next.$round.out")"
  # The doctor may also hang (the migration then gives it up at its time limit): any outcome counts.
  doctor=$(grep -o '"gateway:migration-done","payload":{[^}]*}' "$W/next.$round.out") ||
    fail "round $round: no migration: $(cat "$W/next.$round.out")"
  [ -z "$(doctor_pids)" ] || fail "round $round: a doctor still runs: $(doctor_pids)"
  [ "$(gateways | wc -l)" = 1 ] || fail "round $round: gateways: $(gateways | tr '\n' ' ')"
  for db in "$OC/state/openclaw.sqlite" "$OC/agents/main/agent/openclaw-agent.sqlite"; do
    [ "$(integrity "$db")" = ok ] || fail "round $round: $db: $(integrity "$db")"
  done
  echo "round $round: killed ${delay}s into the doctor (left running: $left), next start connected in $(($(date +%s) - started)) s, one gateway, both databases ok; its doctor: ${doctor#*payload\":}" >&2
  stop_gateway
done
echo ok
