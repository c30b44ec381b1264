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

# The runtime's node processes of the doctor: the one the driver started (a launcher that starts
# the doctor proper as its child) and what it started, marked in their environment, and anything
# titled or started as the doctor. Read whole into the shell: a pipe into a grep that leaves at its
# first match would be cut, and pipefail would count the cut writer's status.
doctor_pids() {
  local p environ cmdline
  for p in $(gateway_pids); do
    environ=$(tr '\0' '\n' < "/proc/$p/environ" 2> /dev/null) || continue
    cmdline=$(tr '\0' ' ' < "/proc/$p/cmdline" 2> /dev/null) || continue
    if [[ $'\n'$environ == *$'\n'ULMARO_GATEWAY_CHILD=* || $cmdline == openclaw-doctor* ||
      $cmdline == *'openclaw.mjs doctor '* ]]; then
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
state_of() { sed 's/^.*) \(.\).*/\1/' "/proc/$1/stat" 2> /dev/null || true; }

# The moments are lines the doctor itself prints, on a first run and on a later one alike: its
# banner (nothing changed yet), the plugin registry's report (its index written, the state checks
# ahead) and its last line (all done, the process not yet ended, so the driver has not seen it end
# and wrote no marker). The doctor stops itself right after the line (stop_at_line.cjs), so it is
# still running when its driver is killed however quick the machine; then it goes on, left to the
# next start, as a doctor whose application was killed goes on.
STOP=$W/stop-at
round=0
for line in 'OpenClaw doctor' 'Plugin registry' 'Doctor complete.'; do
  round=$((round + 1))
  rm -f "$HOME/.ulmaro/doctor_$version" "$STOP.at"
  printf '%s' "$line" > "$STOP"
  (cd "$W/app" && NODE_OPTIONS="--require $SRC/tests/real_gateway/ns/stop_at_line.cjs" STOP_AT_LINE=$STOP \
    exec ./ulmaro-cmd connect_gateway > "$W/killed.$round.out" 2>> "$W/driver.err") &
  driver=$!
  # Bounded by the driver: it ends once its doctor has ended (the line never came) or it gave up.
  while [ ! -e "$STOP.at" ] && kill -0 "$driver" 2> /dev/null; do sleep 0.1; done
  [ -e "$STOP.at" ] || fail "round $round: the doctor never printed \"$line\": $(cat "$W/killed.$round.out")"
  stopped=$(cat "$STOP.at")
  while [ "$(state_of "$stopped")" != T ]; do
    [ -e "/proc/$stopped" ] || fail "round $round: the doctor $stopped ended instead of stopping"
    sleep 0.05
  done
  # What the round claims: the driver is still waiting for a doctor that runs, its marker unwritten.
  kill -0 "$driver" 2> /dev/null || fail "round $round: the driver ended before the kill: $(cat "$W/killed.$round.out")"
  [ ! -e "$HOME/.ulmaro/doctor_$version" ] || fail "round $round: the marker was written before the doctor ended"
  grep -qF '"gateway:migration-done"' "$W/killed.$round.out" && fail "round $round: the migration was over before the kill"
  kill -KILL "$driver"
  wait "$driver" 2> /dev/null || true
  left=$(doctor_pids | tr '\n' ' ')
  [ -n "$left" ] || fail "round $round: no doctor left running by the killed driver"
  rm -f "$STOP"
  kill -CONT "$stopped"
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
  echo "round $round: killed with the doctor stopped at \"$line\" (left running: $left), next start connected in $(($(date +%s) - started)) s, one gateway, both databases ok; its doctor: ${doctor#*payload\":}" >&2
  stop_gateway
done
echo ok
