# A doctor that never ends is killed at the limit, here 30 s (the application's 180 s is the migration unit
# test's to check); the version counts as done. The limit leaves a loaded machine ample time to start the
# stand-in doctor, whose journal line shows it ran.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/migration_common.sh"
make_app --version 9.9.9
export ENSURE_GATEWAY_PROBE_DOCTOR_LIMIT=30
echo '{"doctor":{"hang":true}}' > "$W/app/runtime/openclaw/standin.json"
probe 1
[ "$(cat "$W/events.1")" = "$STARTED
$(done_event false 'timeout after 30s')" ] || fail "events: $(cat "$W/events.1")"
[ "$(cat "$CONFIG/doctor_9.9.9")" = 9.9.9 ] || fail "doctor marker"
grep -q 'ensure_openclaw_upgrade: doctor --fix 超过 30s 未完成，已放弃（openclaw 已记录的已知死锁）' "$W/probe.1.log" \
  || fail "log: $(cat "$W/probe.1.log")"
doctor=$(grep '"argv":\["doctor","--fix",' "$JOURNAL" | sed 's/.*"pid":\([0-9]*\).*/\1/')
[ -n "$doctor" ] || fail "no doctor run in the journal"
gone "$doctor" || fail "the doctor still runs"
wait_port
echo ok
