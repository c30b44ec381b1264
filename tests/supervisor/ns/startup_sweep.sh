# The start-up clean-ups stop processes of the former application name and every gateway but the
# runtime's own listening on the port (which answers its health check): each with SIGTERM, and
# SIGKILL only for one that outlives the grace. A user's processes that merely name the gateway stay.
source "$(dirname "$0")/common.sh"
make_app
(cd "$W" && "$W/app/ensure-gateway-probe") > "$W/probe.log" 2>&1 || fail "probe: $(cat "$W/probe.log")"
wait_port
ours=$(grep '"kind":"start"' "$JOURNAL" | sed 's/.*"pid":\([0-9]*\).*/\1/')
[ -n "$ours" ] || fail "no start of the runtime's gateway: $(cat "$JOURNAL")"
bash -c 'exec -a openclaw-gateway sleep 300' &
installed=$!
# A user's own commands whose command lines hold a pattern: a call of the entry script's gateway
# command, and a program reading a file named after the gateway. Neither runs a gateway.
mkdir -p "$W/user"
printf '#!/bin/sh\nsleep 300\n' > "$W/user/openclaw.mjs"
chmod +x "$W/user/openclaw.mjs"
"$W/user/openclaw.mjs" gateway call health &
user_call=$!
: > "$W/openclaw-gateway.log"
tail -f "$W/openclaw-gateway.log" &
user_tail=$!
cp "$(command -v sleep)" "$W/corvel"
"$W/corvel" 300 &
old_app=$!
# Another install's gateway on a port of its own, which ignores SIGTERM.
mkdir -p "$W/other"
echo '{"port":18790,"ignoreSigterm":true}' > "$W/other/standin.json"
OPENCLAW_STANDIN_DIR=$W/other node "$SRC/tests/standins/gateway/openclaw.mjs" gateway run --allow-unconfigured \
  > "$W/other.log" 2>&1 &
other=$!
for _ in $(seq 400); do grep -q '"kind":"start"' "$W/other/journal.jsonl" 2> /dev/null && break; sleep 0.05; done
grep -q '"kind":"start"' "$W/other/journal.jsonl" || fail "the other gateway never served: $(cat "$W/other.log")"
"$W/app/ulmaro-cmd" --startup get_app_version > "$W/cmd.out" 2> "$W/cmd.err" || fail "driver: $(cat "$W/cmd.err")"
grep -q '"ok":true' "$W/cmd.out" || fail "answer: $(cat "$W/cmd.out")"
wait_gone "$installed" "exec -a openclaw-gateway"
wait_gone "$old_app" "corvel"
wait_gone "$other" "stand-in gateway from another folder"
gone "$ours" && fail "the runtime's listening gateway was stopped: $(cat "$W/cmd.err")"
gone "$user_call" && fail "the user's gateway call was stopped: $(cat "$W/cmd.err")"
gone "$user_tail" && fail "the user's tail of openclaw-gateway.log was stopped: $(cat "$W/cmd.err")"
grep -q "kill_legacy_gateway: kept the runtime's listening gateway pid $ours" "$W/cmd.err" || fail "no kept line: $(cat "$W/cmd.err")"
grep -q '"signal":"SIGTERM"' "$JOURNAL" && fail "the runtime's gateway got SIGTERM"
# SIGTERM first to both; only the one that ignored it was killed, and it never finished.
grep -q '"kind":"signal","signal":"SIGTERM"' "$W/other/journal.jsonl" || fail "no SIGTERM: $(cat "$W/other/journal.jsonl")"
grep -q '"kind":"exit"' "$W/other/journal.jsonl" && fail "the other gateway exited by itself"
grep -q "kill_legacy_gateway: pid $other still running [0-9]* ms after SIGTERM, killed" "$W/cmd.err" \
  || fail "no kill line for $other: $(cat "$W/cmd.err")"
grep -q "kill_legacy_gateway: pid $installed still running" "$W/cmd.err" && fail "$installed was killed after SIGTERM"
echo ok
