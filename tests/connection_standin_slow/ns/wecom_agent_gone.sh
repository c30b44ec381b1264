# A bot deleted with its agent while the application was killed, against the stand-in kept running, inside
# a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash wecom_agent_gone.sh WORK ULMARO_CMD SOURCE_DIR
# The gateway took the agent and its bindings (one of them a hand binding) out of openclaw.json and left
# the two accounts bound to it on. The next start keeps the gateway and switches them off; the gateway
# drops its own reload of that change, and the link's check restarts it once so that they stop. The
# account bound to another agent runs on throughout.
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
PLUGIN=$W/app/runtime/plugins/wecom-openclaw-plugin
mkdir -p "$PLUGIN" "$HOME/.ulmaro" "$HOME/.openclaw/agents/analyst/agent" "$HOME/.openclaw/agents/helper/agent"
printf '{"id":"wecom-openclaw-plugin","channels":["wecom"]}' > "$PLUGIN/openclaw.plugin.json"
cat > "$HOME/.openclaw/openclaw.json" << 'JSON'
{"gateway":{"auth":{"mode":"token","token":"t0"}},
 "agents":{"entries":{"main":{},"analyst":{},"helper":{}}},
 "channels":{"wecom":{"enabled":true,"connectionMode":"websocket","accounts":{
   "Sales":{"name":"销售","botId":"bot-s","secret":"sec-s"},"kf":{"name":"客服","botId":"bot-k","secret":"sec-k"},
   "ops":{"name":"运维","botId":"bot-o","secret":"sec-o"}}}},
 "bindings":[{"agentId":"analyst","match":{"channel":"wecom","accountId":"Sales"}},
   {"agentId":"analyst","match":{"channel":"wecom","accountId":"kf"}},
   {"agentId":"helper","match":{"channel":"wecom","accountId":"ops"}}]}
JSON
# Sales is bound by the card; kf and ops only by hand in openclaw.json.
cat > "$HOME/.ulmaro/wecom_accounts.json" << 'JSON'
{"accounts":[
 {"accountId":"Sales","name":"销售","botId":"bot-s","secret":"sec-s","boundBotId":"210000002","boundAgentId":"openclaw/analyst"},
 {"accountId":"kf","name":"客服","botId":"bot-k","secret":"sec-k","boundBotId":null,"boundAgentId":null},
 {"accountId":"ops","name":"运维","botId":"bot-o","secret":"sec-o","boundBotId":null,"boundAgentId":null}]}
JSON
ASK_TIMEOUT=200
. "$SRC/tests/support/ns/session.sh"

call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
[ "$(wecom running)" = kf=true,ops=true,sales=true ] || fail "at the first link: $out"

# ---- The application killed while the gateway deletes the agent: the gateway finishes, taking the agent
# and its bindings out, and drops the change the next start makes to the channel.
driver_pid=$DRIVER_PID
kill -9 "$driver_pid"
wait "$driver_pid" 2> /dev/null || true
node -e '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  delete c.agents.entries.analyst;
  c.bindings = c.bindings.filter((b) => b.agentId !== "analyst");
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$HOME/.openclaw/openclaw.json"
rm -r "$HOME/.openclaw/agents/analyst"
printf '{"supersedeChannelRestarts":1}' > "$CONTROL"
[ "$(count start)" = 1 ] || fail "gateway starts before the next start: $(count start)"

# ---- The next start.
mv "$W/driver.err" "$W/driver-killed.err"
. "$SRC/tests/support/ns/session.sh"
call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
logged "ensure_gateway_running: WeCom account switched off, its agent is not in the gateway's configuration: account \"Sales\", agent \"analyst\""
logged "ensure_gateway_running: WeCom account switched off, its agent is not in the gateway's configuration: account \"kf\", agent \"analyst\""
[ "$(count reload-superseded)" = 1 ] || fail "superseded reloads: $(count reload-superseded)"
logged 'wecom: the gateway has not loaded the saved accounts; restarting it'
[ "$(count start)" = 2 ] || fail "gateway starts: $(count start)"
[ "$(wecom running)" = kf=false,ops=true,sales=false ] || fail "after the next start: $out"
[ "$(wecom agentMissing)" = kf=true,ops=undefined,sales=true ] || fail "not marked: $out"
node -e '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const a = c.channels.wecom.accounts;
  if (a.Sales.enabled !== false || a.kf.enabled !== false || "enabled" in a.ops) throw new Error(JSON.stringify(a));
' "$HOME/.openclaw/openclaw.json" || fail "openclaw.json"

# ---- Settled: a link made again restarts nothing and writes nothing.
sum=$(md5sum < "$HOME/.openclaw/openclaw.json")
call disconnect_gateway
call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
[ "$(count start)" = 2 ] || fail "a restart at the settled link: $(count start)"
[ "$(md5sum < "$HOME/.openclaw/openclaw.json")" = "$sum" ] || fail "openclaw.json written at the settled link"
exec {DRIVER[1]}>&-
echo ok
