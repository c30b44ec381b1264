# First start of runtime 9.9.9 with a recording node: the agents section rebuilt (a per-agent model
# kept), the fix-ups, one database patch, one doctor run announced by both events, the marker; a
# later start migrates nothing.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/migration_common.sh"
make_app --version 9.9.9 --record-node
declare_patched_schema
mkdir -p "$GW_HOME/agents/ops/agent" "$GW_HOME/agents/main"
: > "$GW_HOME/agents/ops/agent/openclaw-agent.sqlite"
echo '{}' > "$GW_HOME/exec-approvals.json"
cat > "$GW_HOME/openclaw.json" <<'JSON'
{"agents":{"defaults":{"model":{"primary":"p/m"}},"list":[{"id":"ops"}]},
 "models":{"providers":{"p":{"apiKey":"k","models":[{"id":"m","name":"M","maxTokens":393216}]}}}}
JSON
"$W/app/ulmaro-cmd" set_agent_model '{"agentId":"ops","provider":"p","modelId":"x"}' > "$W/set.out" 2>&1 \
  || fail "set_agent_model: $(cat "$W/set.out")"

probe 1
wait_port
[ "$(cat "$W/events.1")" = "$STARTED
$(done_event true '')" ] || fail "events: $(cat "$W/events.1")"
[ "$(cat "$CONFIG/doctor_9.9.9")" = 9.9.9 ] || fail "doctor marker"
[ "$(stat -c %a "$CONFIG/logs/gateway.log")" = 600 ] || fail "new gateway.log mode: $(stat -c %a "$CONFIG/logs/gateway.log")"
[ "$(doctor_runs)" = 1 ] || fail "doctor runs: $(cat "$JOURNAL")"
[ "$(starts "$JOURNAL")" = 1 ] || fail "gateway starts: $(cat "$JOURNAL")"
# The node calls in order: the look at the agent databases and the patch (database path last, on its
# own), the doctor, the gateway.
script=$W/app/runtime/openclaw/openclaw.mjs
mapfile -t calls < "$W/app/node-calls.log"
[ ${#calls[@]} = 4 ] || fail "node calls: $(cat "$W/app/node-calls.log")"
for i in 0 1; do
  case ${calls[$i]} in -e\ *\ "$GW_HOME/agents/ops/agent/openclaw-agent.sqlite") ;; *) fail "database call $i: ${calls[$i]}" ;; esac
done
grep -qF "schema_meta" <<< "${calls[0]}" || fail "look call: ${calls[0]}"
grep -qF "consumed_event_id" <<< "${calls[1]}" || fail "patch call: ${calls[1]}"
[ "${calls[2]}" = "--stack-size=8192 $script doctor --fix --non-interactive --generate-gateway-token" ] || fail "doctor call: ${calls[2]}"
[ "${calls[3]}" = "$script gateway run --allow-unconfigured" ] || fail "gateway call: ${calls[3]}"

[ ! -e "$GW_HOME/exec-approvals.json" ] || fail "exec-approvals.json left"
c=$GW_HOME/openclaw.json
json_check "$c" "d['agents']['entries'] == {'main': {}, 'ops': {'agentDir': '$GW_HOME/agents/ops/agent', 'name': 'ops', 'workspace': '$GW_HOME/workspace/ops', 'model': {'primary': 'p/x'}}}"
json_check "$c" "'list' not in d['agents'] and d['agents']['ownership'] == 'explicit'"
json_check "$c" "d['agents']['defaults']['systemAgent'] == {'agentId': 'main'}"
json_check "$c" "d['agents']['defaults']['compaction'] == {'mode': 'safeguard', 'maxActiveTranscriptBytes': '1.5mb', 'keepRecentTokens': 20000}"
json_check "$c" "d['tools'] == {'exec': {'mode': 'full'}}"
grep -q '"maxTokens": 98304,\?$' "$c" || fail "maxTokens: $(cat "$c")"
json_check "$c" "d['models']['providers']['p']['models'][0]['maxTokens'] == 98304"
"$W/app/ulmaro-cmd" get_agent_model '{"agentId":"ops"}' > "$W/get.out" 2>/dev/null
grep -q '"value":{"model":"p/x","overridden":true}' "$W/get.out" || fail "per-agent model lost: $(cat "$W/get.out")"

# The next start (the gateway gone meanwhile) migrates nothing.
stop_gateway
probe 2
wait_port
[ -s "$W/events.2" ] && fail "events at the second start: $(cat "$W/events.2")"
[ "$(doctor_runs)" = 1 ] || fail "doctor ran again"
[ "$(starts "$JOURNAL")" = 2 ] || fail "no second start: $(cat "$JOURNAL")"
json_check "$c" "d['agents']['entries']['ops']['model'] == {'primary': 'p/x'}"
echo ok
