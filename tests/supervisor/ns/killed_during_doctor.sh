# The gateway's doctor outlives a driver killed while it runs (nothing can stop it then); the next
# start ends it and the helper it started, before its own doctor too; a driver that quits while its
# doctor runs ends it on the way out, and a gateway it started outlives it.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/migration_common.sh"
make_app --version 9.9.9
control() { echo "$1" > "$W/app/runtime/openclaw/standin.json"; }
# The pid of the Nth doctor run (1-based) once the journal has it, and of its helper.
nth_doctor() {
  local n=$1 pid
  for _ in $(seq 600); do
    pid=$({ grep '"kind":"cli","argv":\["doctor",' "$JOURNAL" 2> /dev/null || true; } | sed -n "${n}p" |
      sed 's/.*"pid":\([0-9]*\).*/\1/')
    [ -n "$pid" ] && grep -q "\"pid\":$pid,\"kind\":\"doctor-helper\"" "$JOURNAL" && break
    sleep 0.05
  done
  [ -n "$pid" ] || fail "no doctor run $n: $(cat "$JOURNAL" 2> /dev/null)"
  helper=$(grep "\"pid\":$pid,\"kind\":\"doctor-helper\"" "$JOURNAL" | sed 's/.*"helperPid":\([0-9]*\).*/\1/')
  [ -n "$helper" ] || fail "no helper of doctor $pid"
  doctor=$pid
}
# A driver connecting in the background, killed (SIGKILL) once its doctor runs; $doctor and $helper
# are left running.
killed_during_doctor() {
  (cd "$W/app" && exec ./ulmaro-cmd connect_gateway > "$W/killed.$1.out" 2>> "$W/killed.err") &
  local driver=$!
  nth_doctor "$1"
  kill -KILL "$driver"
  wait "$driver" 2> /dev/null || true
  ! gone "$doctor" && ! gone "$helper" || fail "the doctor ended with its driver"
}

control '{"doctor":{"hang":true,"helper":true}}'
killed_during_doctor 1
# The start-up clean-ups of the next start.
"$W/app/ulmaro-cmd" --startup get_app_version > "$W/startup.out" 2> "$W/startup.err" || fail "$(cat "$W/startup.err")"
wait_gone "$doctor" "doctor of the killed driver"
wait_gone "$helper" "helper of that doctor"
grep -q "end_gateway_children: killed group $doctor" "$W/startup.err" || fail "log: $(cat "$W/startup.err")"

# Quitting while the doctor runs ends it and its helper.
{
  echo '{"id":1,"cmd":"connect_gateway","args":{}}'
  nth_doctor 2
  echo "$doctor $helper" > "$W/quit.pids"
  echo '{"id":2,"cmd":"quit_app"}'
} | (cd "$W/app" && ./ulmaro-cmd --session > "$W/quit.out" 2> "$W/quit.err")
grep -q '{"shell":"exit","code":0}' "$W/quit.out" || fail "quit: $(cat "$W/quit.out")"
read -r doctor helper < "$W/quit.pids"
wait_gone "$doctor" "doctor of the driver that quit"
wait_gone "$helper" "helper of that doctor"

# A connect ends the doctor a killed driver left before it runs its own; the gateway it starts
# outlives it.
killed_during_doctor 3
left=$doctor left_helper=$helper
control '{}'
(cd "$W/app" && ./ulmaro-cmd connect_gateway > "$W/connect.out" 2> "$W/connect.err") || fail "connect: $(cat "$W/connect.out")"
grep -q '"ok":true,"value":"connected"' "$W/connect.out" || fail "connect: $(cat "$W/connect.out")"
gone "$left" && gone "$left_helper" || fail "the earlier doctor still runs"
[ "$(doctor_runs)" = 4 ] || fail "doctor runs: $(doctor_runs)"
wait_port
echo ok
