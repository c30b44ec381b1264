# One start with the gateway's argv and its output in gateway.log; a second call keeps it; the
# npm and systemctl clean-up calls in order; no inherited descriptors.
source "$(dirname "$0")/common.sh"
make_app
mkdir -p "$W/npmroot/openclaw"
echo "$W/npmroot" > "$W/npm-root"
# An older start left the gateway's output readable by others.
mkdir -p "$HOME/.ulmaro/logs"
: > "$HOME/.ulmaro/logs/gateway.log"
chmod 644 "$HOME/.ulmaro/logs/gateway.log"

(cd "$W" && "$W/app/ensure-gateway-probe") > "$W/probe1.log" 2>&1
wait_port
[ "$(starts "$JOURNAL")" = 1 ] || fail "expected one start: $(cat "$JOURNAL")"
grep -q '"argv":\["gateway","run","--allow-unconfigured"\]' <<< "$(grep '"kind":"start"' "$JOURNAL")" || fail "argv: $(cat "$JOURNAL")"
pid=$(grep '"kind":"start"' "$JOURNAL" | sed 's/.*"pid":\([0-9]*\).*/\1/')
for _ in $(seq 200); do grep -q listening "$HOME/.ulmaro/logs/gateway.log" 2>/dev/null && break; sleep 0.05; done
grep -q "standin gateway .* listening on 127.0.0.1:18789 (pid $pid)" "$HOME/.ulmaro/logs/gateway.log" || fail "gateway.log"
[ "$(stat -c %a "$HOME/.ulmaro/logs/gateway.log")" = 600 ] || fail "gateway.log mode: $(stat -c %a "$HOME/.ulmaro/logs/gateway.log")"
fds=$(ls -l "/proc/$pid/fd")
grep -q probe-held.lock <<< "$fds" && fail "the gateway holds the probe's descriptor: $fds"
echo "$fds" | grep '\.ulmaro' | grep -v 'logs/gateway.log' && fail "the gateway holds an application file: $fds"
[ "$(cut -d' ' -f6 "/proc/$pid/stat")" = "$pid" ] || fail "gateway is not a session leader"

(cd "$W" && "$W/app/ensure-gateway-probe") > "$W/probe2.log" 2>&1
[ "$(starts "$JOURNAL")" = 1 ] || fail "second call started another gateway"
gone "$pid" && fail "second call stopped the running gateway"

expected="npm root -g
npm uninstall -g openclaw
systemctl --user stop openclaw
systemctl --user disable openclaw
systemctl --user stop openclaw-gateway
systemctl --user disable openclaw-gateway
npm root -g
systemctl --user stop openclaw
systemctl --user disable openclaw
systemctl --user stop openclaw-gateway
systemctl --user disable openclaw-gateway"
[ "$(cat "$W/tools.log")" = "$expected" ] || fail "tool calls: $(cat "$W/tools.log")"
[ ! -e "$W/npmroot/openclaw" ] || fail "global package folder left"
echo ok
