# A doctor that exits with status 1 is reported and leaves the version pending; the next start runs
# it again. An installer marker of the version skips the doctor but writes the doctor marker.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/migration_common.sh"
make_app --version 9.9.9
echo '{"doctor":{"exit":1}}' > "$W/app/runtime/openclaw/standin.json"
probe 1
wait_port
[ "$(cat "$W/events.1")" = "$STARTED
$(done_event false 'doctor exited with exit status: 1')" ] || fail "events: $(cat "$W/events.1")"
[ ! -e "$CONFIG/doctor_9.9.9" ] || fail "marker written after a failure"
grep -q 'ensure_openclaw_upgrade: doctor --fix exit exit status: 1 after ' "$W/probe.1.log" || fail "log: $(cat "$W/probe.1.log")"

echo '{}' > "$W/app/runtime/openclaw/standin.json"
stop_gateway
probe 2
wait_port
[ "$(cat "$W/events.2")" = "$STARTED
$(done_event true '')" ] || fail "events at the retry: $(cat "$W/events.2")"
[ "$(doctor_runs)" = 2 ] || fail "doctor runs: $(doctor_runs)"
[ "$(cat "$CONFIG/doctor_9.9.9")" = 9.9.9 ] || fail "doctor marker"

# A new runtime version the installer already migrated.
stop_gateway
printf '{"name":"openclaw","version":"9.9.10"}\n' > "$W/app/runtime/openclaw/package.json"
: > "$CONFIG/install_migrated_9.9.10"
probe 3
wait_port
[ -s "$W/events.3" ] && fail "events with the installer marker: $(cat "$W/events.3")"
[ "$(doctor_runs)" = 2 ] || fail "doctor ran despite the installer marker"
[ "$(cat "$CONFIG/doctor_9.9.10")" = 9.9.10 ] || fail "doctor marker of 9.9.10"
echo ok
