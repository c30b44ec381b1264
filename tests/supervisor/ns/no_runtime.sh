# Without a runtime folder nothing is started and the reason is logged.
source "$(dirname "$0")/common.sh"
mkdir -p "$W/bare"
cp "$PROBE" "$W/bare/"
(cd "$W" && "$W/bare/ensure-gateway-probe") > "$W/probe.log" 2>&1
grep -q "ensure_gateway_running: bundled node not found" "$W/probe.log" || fail "log: $(cat "$W/probe.log")"
[ -z "$(pgrep -f 'openclaw[.]mjs' || true)" ] || fail "a gateway runs"
[ ! -e "$HOME/.ulmaro/logs/gateway.log" ] || fail "gateway.log made"
echo ok
