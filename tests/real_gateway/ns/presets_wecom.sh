# Every provider the first-start wizard offers (its seven presets and the custom entry), and providers of
# each kind the service's catalogue may send (the gateway's own catalog names a plugin for them that the
# runtime does not carry), each pointed at the model stand-in, in one fresh home: the doctor and the first
# start with no network, a chat answered through each provider. Search keys whose plugin the runtime lacks
# are refused, and a Tavily key written before and a search key in the environment leave the start alone.
# Then WeCom accounts (one id with capitals, one bound to an agent) saved into the
# running gateway, which takes the channel and lists the accounts under its ids, none as connected; one
# deleted, which the gateway stops while its entry stays; a runtime without the plugin refuses the save.
# One home and one first start serve all of them: each start costs a minute or more on a loaded machine. Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash presets_wecom.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME [ULMARO XSHOT]
# With the application and xshot, the real window follows on the same home (pictures in WORK/shots).
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 ULMARO=${5:-} XSHOT=${6:-}
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=400
OC=$HOME/.openclaw
[ -f "$W/app/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json" ] || fail "the runtime has no WeCom plugin"
# A search service's key in the environment: the driver's gateway inherits it, and its plugin with it.
export BRAVE_API_KEY=bsa-standin
. "$SRC/tests/support/ns/session.sh"
n=100
ms() { date +%s%N | cut -c1-13; }
conf() {  # conf JS_EXPRESSION_OF_c: prints it for openclaw.json as c
  node_js "const c = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')); console.log(JSON.stringify($1));" \
    "$OC/openclaw.json"
}

# ---- The wizard's providers: the presets with their own models, the custom entry with one typed model.
presets="qwen:qwen3.8-max zhipu:glm-5.2 openai:gpt-5.5 minimax:MiniMax-M3 deepseek:deepseek-v4-pro moonshot:kimi-k3 anthropic:claude-sonnet-5"
for p in $presets; do
  call configure_ai_provider "{\"provider\":\"${p%%:*}\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\"}"
  expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
done
call configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
# Catalogue providers of each kind of the gateway's catalog: language models (kimi, zai, stepfun), a second
# provider of one plugin, media, video, embeddings.
catalogue="kimi:m-kimi zai:m-zai stepfun:m-stepfun stepfun-plan:m-step-plan comfy:m-comfy pixverse:m-pixverse voyage:m-voyage"
for p in $catalogue; do
  call configure_ai_provider "{\"provider\":\"${p%%:*}\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"${p#*:}\",\"name\":\"${p#*:}\"}],\"defaultModel\":\"${p#*:}\"}"
  expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
done
# The one provider the gateway's core serves only through its plugin's own code is refused, and nothing written.
before=$(cat "$OC/openclaw.json")
call configure_ai_provider "{\"provider\":\"anthropic-vertex\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\"}"
expect "$out" '"ok":false,"error":"提供商 anthropic-vertex 只能通过 Gateway 插件 anthropic-vertex 使用，而该插件未随乌玛罗提供'
[ "$(cat "$OC/openclaw.json")" = "$before" ] || fail "written for anthropic-vertex"
# The provider plugins the gateway would fetch from the registry at its start stay off.
[ "$(conf '["deepseek","moonshot","qwen","kimi","zai","stepfun","comfy","pixverse","voyage","brave","openai"].map((p) => c.plugins.entries[p] && c.plugins.entries[p].enabled)')" = '[false,false,false,false,false,false,false,false,false,false,null]' ] ||
  fail "plugin entries: $(conf c.plugins)"

# ---- Search keys: Tavily's and DeepSeek's plugins are not in the runtime; each is refused, naming it, alone
# and among all three fields, and nothing is written. MiniMax's plugin is the runtime's own.
tail='搜索需要的 Gateway 插件未随乌玛罗提供，乌玛罗的 Gateway 无法使用'
for keys in '"tavilyKey":"tvly-standin"|Tavily '"$tail" '"deepseekKey":"sk-standin"|DeepSeek '"$tail" \
  '"minimaxKey":"sk-mm","tavilyKey":"tvly-standin","deepseekKey":"sk-standin"|Tavily、DeepSeek '"$tail"; do
  call configure_web_search "{${keys%%|*}}"
  expect "$out" "\"id\":$n,\"ok\":false,\"error\":\"${keys#*|}"
  [ "$(cat "$OC/openclaw.json")" = "$before" ] || fail "written for search keys ${keys%%|*}"
done
call configure_web_search '{"minimaxKey":"sk-mm-standin"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
[ "$(conf '[c.tools.web.search.provider, c.plugins.entries.minimax.enabled]')" = '["minimax",null]' ] ||
  fail "search: $(conf '[c.tools, c.plugins]')"
# One agent per preset, its model that provider's, so that each chat goes through one of them; the catalogue
# providers share one agent whose model moves from one to the next (every agent costs the doctor and each start
# seconds).
for p in $presets custom:m1 catalogue:${catalogue%% *}; do
  id=p-${p%%:*}
  mkdir -p "$OC/agents/$id/agent" "$OC/workspace/$id"
  [ "$id" = p-catalogue ] && p=${p#catalogue:}
  call set_agent_model "{\"agentId\":\"$id\",\"provider\":\"${p%%:*}\",\"modelId\":\"${p#*:}\"}"
  expect "$out" "\"id\":$n,\"ok\":true"
done

# ---- The first start, offline: the doctor, then the gateway with every provider, a Tavily key as an earlier
# version saved it, and a search key in the environment the gateway inherits: at its start the gateway
# would fetch both plugins.
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.gateway = { ...c.gateway, auth: { mode: "token", token: "t-real" } };
  c.plugins.entries.tavily = { enabled: true, config: { webSearch: { apiKey: "tvly-before" } } };
  c.tools.web.search = { enabled: true, provider: "tavily" };
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" '"payload":{"detail":"","ok":true,"version":'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
echo "first start with the doctor and $(wc -w <<< "$presets custom $catalogue") providers: $(($(date +%s) - started)) s" >&2
[ "$(conf '[c.plugins.entries.tavily.enabled, c.plugins.entries.brave.enabled]')" = '[false,false]' ] ||
  fail "search plugins at the start: $(conf c.plugins.entries)"
logged 'ensure_plugin_entries: plugins the gateway would fetch at its start switched off (the runtime does not carry them): tavily'
! gateway_log | grep -F 'plugin verification failed' || fail "the gateway verified plugins it would fetch"

# ---- A chat answered through each provider (the model stand-in sees the provider's model id).
for p in $presets custom:m1; do
  provider=${p%%:*} model=${p#*:}
  started=$(ms)
  call chat_with_agent "{\"agentId\":\"p-$provider\",\"message\":\"preset-$provider\"}"
  expect "$out" "\"id\":$n,\"ok\":true"
  expect "$out" "stand-in reply: "
  expect "$(model_posts | grep -F "preset-$provider")" "\"model\": \"$model\""
  echo "chat through $provider: $(($(ms) - started)) ms" >&2
done
expect "$(model_posts | grep -F 'preset-anthropic')" '/messages"'
# The catalogue's, the shared agent's model set to each in turn: a chat counts once the gateway answers it
# with that model, which it takes from its reload of the file a moment after the write.
for p in $catalogue; do
  provider=${p%%:*} model=${p#*:}
  call set_agent_model "{\"agentId\":\"p-catalogue\",\"provider\":\"$provider\",\"modelId\":\"$model\"}"
  expect "$out" "\"id\":$n,\"ok\":true"
  started=$(ms)
  for try in $(seq 40); do
    call chat_with_agent "{\"agentId\":\"p-catalogue\",\"message\":\"catalogue-$provider-$try-end\"}"
    expect "$out" "\"id\":$n,\"ok\":true"
    expect "$out" "stand-in reply: "
    model_posts | grep -F "catalogue-$provider-$try-end" | grep -qF "\"model\": \"$model\"" && break
    [ "$try" -lt 40 ] || fail "the gateway did not take $provider/$model: $(model_posts | tail -1)"
    sleep 0.5
  done
  echo "chat through $provider: $(($(ms) - started)) ms ($try chats)" >&2
done

# ---- WeCom accounts saved while the gateway runs: an id with capitals and one bound to an agent. The
# runtime's plugin is loaded since the start, so the running gateway takes the new channel.
accounts='[{"accountId":"Ops","name":"运维","botId":"bot-ops","secret":"sec-ops","boundBotId":"b-1","boundAgentId":"openclaw/p-custom"},{"accountId":"sales","name":"销售","botId":"bot-sales","secret":"sec-sales","boundBotId":null,"boundAgentId":null}]'
plugin=$W/app/runtime/plugins/wecom-openclaw-plugin
[ "$(conf '[c.plugins.load.paths, c.plugins.entries["wecom-openclaw-plugin"]]')" = "[[\"$plugin\"],{\"enabled\":true}]" ] ||
  fail "plugin keys at the start: $(conf c.plugins)"
started=$(date +%s)
call save_wecom_accounts "{\"accounts\":$accounts}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
wecom_kept() {
  [ "$(conf 'Object.keys(c.channels.wecom.accounts).sort().concat(c.bindings.filter((b) => b.match.channel === "wecom").map((b) => b.agentId + "@" + b.match.accountId))')" = '["Ops","sales","p-custom@Ops"]' ] ||
    fail "$1: the channel or its bindings are gone: $(conf '[c.channels, c.bindings]')"
}
wecom_kept "after the save"

# ---- The gateway lists both accounts, under the ids it gives them (lower-cased), and none as connected.
# Should it restart for the change, the link drops and is made again once it listens, as the page's is.
listed() {  # listed IDS: waits (at most 300 s) until get_wecom_status lists exactly these account ids
  local ids=
  for _ in $(seq 600); do
    call get_connection_state '{}'
    if ! grep -qF '"value":"Authenticated"' <<< "$out"; then
      [ -n "$(listening)" ] && call connect_gateway '{}'
      sleep 0.5
      continue
    fi
    call get_wecom_status '{}'
    ids=$(sed -n "s/.*\"id\":$n,\"ok\":true,\"value\":\(.*\)}$/\1/p" <<< "$out" |
      node_js 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
        const v = s ? JSON.parse(s) : {}; console.log(((v && v.channelAccounts || {}).wecom || []).map((a) => a.accountId).sort().join(",")); })')
    [ "$ids" = "$1" ] && return 0
    sleep 0.5
  done
  fail "accounts listed: '$ids' (wanted $1): $out"
}
listed ops,sales
echo "the save until the gateway lists both accounts: $(($(date +%s) - started)) s" >&2
grep -qF '"event":"gateway:disconnected"' "$W/transcript" && echo "the save restarted the gateway" >&2
expect "$out" '"running":true'
grep -qF '"connected":true' <<< "$out" && fail "an account with no network reads connected: $out"
! gateway_log | grep -F 'config reload skipped' || fail "the gateway refused the saved configuration"

# A changed name is taken without a restart.
accounts=${accounts/运维/运维组}
call save_wecom_accounts "{\"accounts\":$accounts}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
for _ in $(seq 240); do
  call get_wecom_status '{}'
  grep -qF '"name":"运维组"' <<< "$out" && break
  sleep 0.5
done
expect "$out" '"name":"运维组"'

# ---- A deleted account stops: its entry (its credentials) stays in the channel, switched off, and the gateway
# runs the other alone, as the card shows it.
running() {  # the ids of the accounts get_wecom_status reports running, sorted
  call get_wecom_status '{}'
  sed -n "s/.*\"id\":$n,\"ok\":true,\"value\":\(.*\)}$/\1/p" <<< "$out" |
    node_js 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const v = s ? JSON.parse(s) : {}; console.log(((v && v.channelAccounts || {}).wecom || []).filter((a) => a.running).map((a) => a.accountId).sort().join(",")); })'
}
ops_only='[{"accountId":"Ops","name":"运维组","botId":"bot-ops","secret":"sec-ops","boundBotId":"b-1","boundAgentId":"openclaw/p-custom"}]'
call save_wecom_accounts "{\"accounts\":$ops_only}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
[ "$(conf '[c.channels.wecom.accounts.sales.enabled, c.channels.wecom.accounts.sales.secret, c.channels.wecom.accounts.Ops.enabled]')" = '[false,"sec-sales",null]' ] ||
  fail "the deleted account's entry: $(conf c.channels.wecom)"
started=$(date +%s)
for _ in $(seq 240); do
  # Should it restart for the change, the link is made again once it listens.
  call get_connection_state '{}'
  if ! grep -qF '"value":"Authenticated"' <<< "$out"; then
    [ -n "$(listening)" ] && call connect_gateway '{}'
  elif [ "$(running)" = ops ]; then
    break
  fi
  sleep 0.5
done
[ "$(running)" = ops ] || fail "after deleting sales the gateway runs: $(running)"
echo "a deletion until the gateway stops the account: $(($(date +%s) - started)) s" >&2
wecom_kept "after the deletion"

# ---- A runtime without the plugin refuses the save and writes nothing.
mkdir -p "$W/bare/runtime" "$W/bare-home/.openclaw"
cp "$CMD" "$W/bare/"
printf '{"gateway":{"mode":"local"}}' > "$W/bare-home/.openclaw/openclaw.json"
out=$(cd "$W/bare" && HOME=$W/bare-home ./ulmaro-cmd save_wecom_accounts "{\"accounts\":$accounts}" 2> /dev/null) && fail "saved without a plugin: $out"
expect "$out" '没有企业微信插件'
[ "$(cat "$W/bare-home/.openclaw/openclaw.json")" = '{"gateway":{"mode":"local"}}' ] || fail "written without a plugin"
[ ! -e "$W/bare-home/.ulmaro/wecom_accounts.json" ] || fail "account file written without a plugin"

# ---- The real window on this home: the settings open on the WeCom card, which shows both accounts as the
# gateway reports them (running, not connected); then the same home on a runtime without the plugin, whose
# gateway refuses the channel: the user signs in past it to the main screen, whose header shows the gateway's own
# reason, and the window does not start it again.
[ -n "${XSHOT:-}" ] || { echo ok; exit 0; }
# The search key in the environment was for the driver's gateway.
unset BRAVE_API_KEY
# Bash forgets a coprocess's variables once it has reaped it, which may come before the wait.
driver_pid=$DRIVER_PID
eval "exec ${DRIVER[1]}>&-"
wait "$driver_pid" 2> /dev/null || true
# The window's start runs the gateway's doctor again (a new version's first start would), now over the channel.
rm -f "$HOME/.ulmaro/doctor_"*
window_on_this_home
page_storage "$BASE" '{"state":{"accountId":"100001","userSettingsOpen":true,"userSettingsDefaultSection":"vuvuzivaza"},"version":0}'
export BASE XSHOT T
export STORAGE_DB=$XDG_DATA_HOME/com.kelvane.corvel/localstorage/ulmaro_localhost_0.localstorage
cat > "$W/inner.sh" << 'INNER'
set -u
ULMARO=$T/app/ulmaro
. "$WINDOW_STEPS"
SHOTS=$T/shots
start_window
[ -n "$W" ] || give_up "no window"
account_restored
wait_for 300 logged 'emitted gateway:migration-done ok=true' && echo "migrated=yes" || give_up "no migration"
sign_in
wait_for 180 logged '\[Gateway\] Connected' && echo "gateway=yes" || give_up "the page's gateway link did not come up"
# The card's rows are asked for again once the link is up; the status line of each row then holds its word.
wait_for 120 logged 'wecom-statuses ops=运行中' && echo "card=yes" || echo "card=no"
sleep 2
shot_and_narrow wecom --colour 2b2d31 --run 200
kill $P
wait $P 2> /dev/null
# The runtime loses its plugin: the saved channel is one the gateway refuses. The settings stay closed this
# time: the main screen's header shows the gateway's state.
rm -rf "$T/app/runtime/plugins"
# As an update changes the runtime: its gateway stopped first, since the application's start keeps a gateway of
# the runtime that listens and whose version is migrated.
stop_gateway
python3 - "$STORAGE_DB" << 'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
row = db.execute("SELECT value FROM ItemTable WHERE key = 'corvel-state'").fetchone()
state = json.loads(bytes(row[0]).decode("utf-16-le")) if row else {"state": {}, "version": 0}
state.setdefault("state", {})["userSettingsOpen"] = False
db.execute("INSERT INTO ItemTable VALUES (?, ?)", ("corvel-state", json.dumps(state).encode("utf-16-le")))
db.commit()
PY
loads=$(grep -c 'GET /api/notifications/100001 200' "$T/standin.err")
start_window
[ -n "$W" ] || give_up "no second window"
account_restored
# A start keeps no session of the one before: the sign-in form comes first, the refusing gateway behind it,
# and the user signs in past it.
sign_in
# The main screen asks for the notifications.
on_main() { [ "$(grep -c 'GET /api/notifications/100001 200' "$T/standin.err")" -gt "$loads" ]; }
wait_for 60 on_main && echo "main_again=yes" || give_up "no main screen after the sign-in"
wait_for 180 logged 'gateway refused to start' && echo "refused=yes" || give_up "no refusal"
# The page leaves the refused start to the native side, which starts the same configuration no more: no
# gateway is spawned from here to the window's end (the page's own next attempt would have come after 10 s).
wait_for 60 logged 'The gateway refused to start; the native side brings the link back' || echo "page_gave_over=no"
spawns() { cat "$T/run.out" "$T/run.err" 2> /dev/null | grep -ac 'spawning bundled gateway'; }
spawned=$(spawns)
wait_for 60 logged 'Connect failed: Gateway 未能启动：Invalid config: channels.wecom: unknown channel id: wecom' &&
  echo "reason=yes" || echo "reason=no"
# The header's indicator, on the right of the header whatever the width: the state, then the gateway's last
# error in red (its start of 200 columns), then the sign-in's state. The main screen's title bar spans the
# window; the sign-in form shows no stretch of that colour as wide. The service's lists are in once the
# community's name stands over the channel column.
width() { xwininfo -id "$W" | sed -n 's/.*Width: //p'; }
indicator() {
  shot "$1" --colour 313338 --run 600 --box "$(($(width) - 300)),44,210,24:150:colour" --box 80,44,200,24:50
}
indicator refused
# The whole reason, as a user finds it: under the pointer (the error's tooltip, for a reader), and the
# diagnosis the indicator opens on a double click, a notice at the top whose coloured text spans its width.
xdotool mousemove --window "$W" $(($(width) - 200)) 56
sleep 2
screen refused-hover > /dev/null
xdotool click --repeat 2 1
shot refused-diag --box "$(($(width) / 2 - 180)),26,360,60:300:colour" --within 30
# A click in the conversation drops the words the double click selected.
click 500 300
xdotool windowsize "$W" 800 600
sleep 3
indicator refused-800
[ "$spawned" -ge 1 ] && [ "$(spawns)" = "$spawned" ] && echo "not_again=yes" || echo "not_again=no (spawned $spawned, then $(spawns))"
kill $P
# The application ended by our signal: its status (143) is not the run's.
wait $P 2> /dev/null || true
INNER
export GATEWAY_NODE
export GATEWAY_PORT
export -f gateway_pids listening stop_gateway fail
started=$(date +%s)
"$SRC/tests/support/ns/xvfb_session.sh" 1280x720 bash "$W/inner.sh" 2> "$W/xvfb.err" | tee "$W/report" >&2
echo "window: $(($(date +%s) - started)) s" >&2
said() { grep -qF -- "$1" "$W/report" || fail "not in the report: $1"; }
grep -q '^stopped=' "$W/report" && fail "$(grep '^stopped=' "$W/report")"
wecom_kept "after the window's start with the doctor"
for line in card=yes main_again=yes refused=yes not_again=yes reason=yes shot_wecom= shot_wecom-800= shot_refused= \
  shot_refused-diag= shot_refused-800=; do
  said "$line"
done
echo ok
