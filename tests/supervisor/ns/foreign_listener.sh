# A foreign listener on 18789 is stopped and the runtime's gateway started in its place.
source "$(dirname "$0")/common.sh"
make_app
python3 -m http.server 18789 --bind 127.0.0.1 > "$W/http.log" 2>&1 &
py=$!
wait_port
(cd "$W" && "$W/app/ensure-gateway-probe") > "$W/probe.log" 2>&1
grep -q "ensure_gateway_running: 18789 occupied by non-bundled gateway, replacing with bundled" "$W/probe.log" \
  || fail "no replacement line: $(cat "$W/probe.log")"
grep -q "stop_gateway_process: kill $py" "$W/probe.log" || fail "no kill line: $(cat "$W/probe.log")"
wait_gone "$py" "python listener"
wait_port
[ "$(starts "$JOURNAL")" = 1 ] || fail "expected one start: $(cat "$JOURNAL" 2>/dev/null)"
echo ok
