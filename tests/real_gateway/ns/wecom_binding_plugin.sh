# WeCom against the real gateway offline, in one driver session (no restart of the driver): an account
# bound to an agent the gateway's configuration lacks is refused and neither file changes; a binding
# whose agent went while the gateway was down is switched off at the next start, which comes up; with
# the runtime's plugin moved away every account is removed and the gateway comes up without it; the
# plugin put back, the next save restarts the gateway, the account runs and an agent can be created.
# Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash wecom_binding_plugin.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=400
OC=$HOME/.openclaw
PLUGINS=$W/app/runtime/plugins
[ -f "$PLUGINS/wecom-openclaw-plugin/openclaw.plugin.json" ] || fail "the runtime has no WeCom plugin"
. "$SRC/tests/support/ns/session.sh"
n=100
conf() {  # conf JS_EXPRESSION_OF_c: prints it for openclaw.json as c
  node_js "const c = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')); console.log(JSON.stringify($1));" \
    "$OC/openclaw.json"
}
linked() {  # waits (at most $1 s) for the link, connecting once the port listens
  local until=$(($(date +%s) + $1))
  while [ "$(date +%s)" -le "$until" ]; do
    call get_connection_state '{}'
    grep -qF '"value":"Authenticated"' <<< "$out" && return 0
    [ -n "$(listening)" ] && call connect_gateway '{}'
    sleep 0.5
  done
  fail "no link within $1 s: $out"
}
files() { cat "$OC/openclaw.json" "$HOME/.ulmaro/wecom_accounts.json" | sha256sum; }

call configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.gateway = { ...c.gateway, auth: { mode: "token", token: "t-real" } };
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
echo "first start with the doctor: $(($(date +%s) - started)) s" >&2
call register_openclaw_agent '{"agentId":"bot1","agentName":"机器人一","identityContent":"# IDENTITY.md\n- Name: 机器人一\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"bot1\"}"
# The gateway keeps its roster under agents.entries: bindings are checked against it.
[ "$(conf 'Object.keys(c.agents.entries).includes("bot1")')" = true ] || fail "roster: $(conf c.agents)"

ops='{"accountId":"Ops","name":"运维","botId":"bot-ops","secret":"sec-ops","boundBotId":"b-1","boundAgentId":"openclaw/bot1"}'
ghost='{"accountId":"ghost1","name":"幽灵","botId":"bot-g","secret":"sec-g","boundBotId":"b-ghost","boundAgentId":"openclaw/ghost"}'
started=$(date +%s)
call save_wecom_accounts "{\"accounts\":[$ops]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
echo "a save the running gateway takes, answered: $(($(date +%s) - started)) s" >&2
linked 120
[ "$(wecom running)" = ops=true ] || fail "ops not running: $out"

# ---- An account bound to an agent the gateway does not have: refused, both files as they were.
before=$(files)
call save_wecom_accounts "{\"accounts\":[$ops,$ghost]}"
expect "$out" '"ok":false'
expect "$out" '企业微信账号「幽灵」（ghost1）绑定的机器人「b-ghost」的智能体「ghost」不在本机 Gateway 中'
[ "$(files)" = "$before" ] || fail "a file changed on the refused save"
call get_connection_state '{}'
expect "$out" '"value":"Authenticated"'

# ---- The agent goes while the gateway is down (a hand edit names one that is gone): the next start
# switches the account off and comes up.
stop_gateway
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.bindings.find((b) => b.match.channel === "wecom").agentId = "gone";
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
echo "a start with a binding to an agent that went: $(($(date +%s) - started)) s" >&2
logged 'WeCom account switched off, its agent is not in the gateway'"'"'s configuration: account "Ops", agent "gone"'
[ "$(wecom enabled)" = ops=false ] || fail "ops not reported off: $out"
# Saved again (its bot bound to an agent that exists): on and running.
call save_wecom_accounts "{\"accounts\":[$ops]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
linked 120
[ "$(wecom enabled)" = ops=true ] || fail "ops not on again: $out"

# ---- The plugin moved away: the next start is refused for the channel; removing every account brings
# the gateway up without it.
mv "$PLUGINS" "$W/plugins-away"
stop_gateway
call connect_gateway '{}'
call save_wecom_accounts '{"accounts":[]}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
started=$(date +%s)
linked 400
echo "up without the plugin after removing every account: $(($(date +%s) - started)) s" >&2
call get_wecom_status '{}'
expect "$out" 'unknown channel'

# ---- The plugin put back and an account saved: the save restarts the gateway, the account runs, an
# agent can be created; the same driver throughout.
mv "$W/plugins-away" "$PLUGINS"
started=$(date +%s)
call save_wecom_accounts "{\"accounts\":[$ops]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
logged 'save_wecom_accounts: restarting the gateway: the running gateway was started without the WeCom plugin'
linked 120
until_running=$(($(date +%s) + 120))
while [ "$(wecom running)" != ops=true ]; do
  [ "$(date +%s)" -le "$until_running" ] || fail "ops not running 2 minutes after the save: $out"
  sleep 1
done
echo "the plugin put back, a save until the account runs: $(($(date +%s) - started)) s" >&2
call register_openclaw_agent '{"agentId":"bot2","agentName":"机器人二","identityContent":"# IDENTITY.md\n- Name: 机器人二\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"bot2\"}"
# The gateway found running without the plugin may see the save's file before the stop reaches it and
# skip that one reload; the gateway started after it has the channel, as the running account shows.
echo ok
