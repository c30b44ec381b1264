# A bot deleted with its agent against the real gateway offline: the WeCom account bound to the agent goes
# off before the gateway is asked (reported off, not running, marked for its missing agent) while another
# account runs on. Another deletion meets a gateway stopped (SIGSTOP) for 30 s: the request is given up
# after 20 s, the account stays off, and once the gateway goes on its late answer finishes the deletion
# with the application running. Two more bots' agents deleted at once, the driver stopped once it sent
# the requests (the gateway held until then) and killed once the gateway took the agents and their
# bindings (one a hand binding) out: both accounts were off before the requests, and the next start,
# which keeps that gateway, finishes both deletions. A start that spawns the gateway keeps them off. The first agent made again under its
# id, then another account saved as the card saves (the whole list): the first account stays off. A
# user's own switch-off of another is not marked.
# Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash bot_deleted_wecom.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME [ULMARO XSHOT]
# With ULMARO and XSHOT the deletion is made in the real window instead, for its pictures (in WORK/shots): the
# confirmation naming the account, the same confirmed while the gateway is down (nothing deleted), the card with
# the account off and how to switch it on again, and a refused save's toast.
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 ULMARO=${5:-} XSHOT=${6:-}
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=400
OC=$HOME/.openclaw
[ -f "$W/app/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json" ] || fail "the runtime has no WeCom plugin"
. "$SRC/tests/support/ns/session.sh"
n=100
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
until_wecom() {  # until_wecom SECONDS FIELD WANT: waits for what get_wecom_status reports
  local until=$(($(date +%s) + $1)) got
  while :; do
    got=$(wecom "$2" 2> /dev/null || true)
    [ "$got" = "$3" ] && return 0
    [ "$(date +%s)" -le "$until" ] || fail "$2: $got, not $3, after $1 s"
    linked 120
    sleep 1
  done
}

call configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.gateway = { ...c.gateway, auth: { mode: "token", token: "t-real" } };
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
for agent in analyst helper writer coder planner; do
  call register_openclaw_agent "{\"agentId\":\"$agent\",\"agentName\":\"$agent\",\"identityContent\":\"# IDENTITY.md\\n- Name: $agent\\n\"}"
  expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"$agent\"}"
done
# A save that lands while the gateway applies its own change (the tail of agents.create) is another road; this
# one starts from a gateway that has both agents loaded.
stop_gateway
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
# The page's record of this machine's bots: what lets the agent be deleted from here.
printf '%s' '{"analyst":{"bot_id":"210000002","token":"bt-2","api_url":"http://127.0.0.1:1"},
  "writer":{"bot_id":"210000003","token":"bt-3","api_url":"http://127.0.0.1:1"},
  "coder":{"bot_id":"210000004","token":"bt-4","api_url":"http://127.0.0.1:1"},
  "planner":{"bot_id":"210000005","token":"bt-5","api_url":"http://127.0.0.1:1"}}' > "$HOME/.ulmaro/bot-identity.json"

sales='{"accountId":"Sales","name":"销售","botId":"bot-s","secret":"sec-s","boundBotId":"210000002","boundAgentId":"openclaw/analyst"}'
kf='{"accountId":"kf","name":"客服","botId":"bot-k","secret":"sec-k","boundBotId":"210000001","boundAgentId":"openclaw/helper"}'
hr='{"accountId":"hr","name":"人事","botId":"bot-h","secret":"sec-h","boundBotId":"210000003","boundAgentId":"openclaw/writer"}'
# Bound by hand in openclaw.json only.
dev='{"accountId":"dev","name":"研发","botId":"bot-d","secret":"sec-d","boundBotId":null,"boundAgentId":null}'
ops='{"accountId":"ops","name":"运维","botId":"bot-o","secret":"sec-o","boundBotId":"210000005","boundAgentId":"openclaw/planner"}'
call save_wecom_accounts "{\"accounts\":[$sales,$kf,$hr,$dev,$ops]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.bindings.push({ agentId: "coder", match: { channel: "wecom", accountId: "dev" } });
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
linked 120
until_wecom 120 running dev=true,hr=true,kf=true,ops=true,sales=true

if [ -n "$XSHOT" ]; then
  driver_pid=$DRIVER_PID
  eval "exec ${DRIVER[1]}>&-"
  wait "$driver_pid" 2> /dev/null || true
  HASH=$(cd "$W/app" && ./ulmaro-cmd get_machine_hash '{}' 2> /dev/null | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
  window_on_this_home --var "MACHINE=$HASH"
  page_storage "$BASE" '{"state":{"accountId":"100001","userSettingsOpen":true,"userSettingsDefaultSection":"bots"},"version":0}'
  export BASE XSHOT T
  export STORAGE_DB=$XDG_DATA_HOME/com.kelvane.corvel/localstorage/ulmaro_localhost_0.localstorage
  cat > "$W/inner.sh" << 'INNER'
set -u
ULMARO=$T/app/ulmaro
. "$WINDOW_STEPS"
SHOTS=$T/shots
section() {  # section NAME: the settings open on NAME at the next start
  python3 - "$STORAGE_DB" "$1" << 'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
row = db.execute("SELECT value FROM ItemTable WHERE key = 'corvel-state'").fetchone()
state = json.loads(bytes(row[0]).decode("utf-16-le")) if row else {"state": {}, "version": 0}
state.setdefault("state", {})["userSettingsOpen"] = True
state["state"]["userSettingsDefaultSection"] = sys.argv[2]
db.execute("INSERT INTO ItemTable VALUES (?, ?)", ("corvel-state", json.dumps(state).encode("utf-16-le")))
db.commit()
PY
}
start_window
[ -n "$W" ] || give_up "no window"
account_restored
sign_in
wait_for 180 logged '\[Gateway\] Connected' && echo "gateway=yes" || give_up "the page's gateway link did not come up"
wait_for 180 served 'GET /api/user/bots 200' || give_up "no bots"
xdotool windowsize "$W" 1120 600
sleep 3
screen botdelete-step1-bots
# The first bot of this machine's card (the newest: 分析师): its menu, then 删除机器人 (the last entry).
xdotool mousemove --window "$W" 369 268 click 3
sleep 2
screen botdelete-step2-menu
click 429 463
sleep 2
screen botdelete-step3-choice
# "删除乌玛罗机器人及绑定的 Agent"
click 700 445
sleep 2
shot_and_narrow botdelete-confirm
xdotool windowsize "$W" 1120 600
sleep 3
screen botdelete-step4
# The gateway stopped and unable to start (its runtime moved away): the agent cannot go with its bot now, and
# the dialog says so with nothing deleted, at the service neither.
links() { cat "$T/run.out" "$T/run.err" 2>/dev/null | grep -ac '\[Gateway\] Connected' || true; }
links_before=$(links)
mv "$T/app/runtime/openclaw" "$T/app/runtime/openclaw.away"
stop_gateway
wait_for 120 logged '\[Gateway\] Disconnected' || give_up "the page's link did not go down"
click 853 534
sleep 2
shot_and_narrow botdelete-linkdown
xdotool windowsize "$W" 1120 600
sleep 3
served 'DELETE /api/user/bots' && echo "deleted_while_down=yes" || echo "deleted_while_down=no"
grep -q '"analyst"' "$HOME/.openclaw/openclaw.json" && [ -d "$HOME/.openclaw/workspace/analyst" ] &&
  echo "agent_kept=yes" || echo "agent_kept=no"
mv "$T/app/runtime/openclaw.away" "$T/app/runtime/openclaw"
wait_for 240 eval '[ "$(links)" -gt "$links_before" ]' && echo "linked_again=yes" || give_up "no link after the runtime came back"
# The menu again from the start, the dialog as it was before.
keys Escape
sleep 2
xdotool mousemove --window "$W" 369 268 click 3
sleep 2
click 429 463
sleep 2
click 700 445
sleep 2
click 853 534
wait_for 120 logged 'delete_openclaw_agent: WeCom account Sales switched off' && echo "switched=yes" || echo "switched=no"
screen botdelete-step5-after
kill $P
wait $P 2> /dev/null || true
section vuvuzivaza
start_window
[ -n "$W" ] || give_up "no second window"
account_restored
sign_in
wait_for 180 logged '\[Gateway\] Connected' || give_up "no link the second time"
xdotool windowsize "$W" 1120 600
wait_for 120 logged 'wecom-statuses .*sales=已停用：绑定的智能体已不存在' && echo "card=yes" || echo "card=no"
sleep 3
shot_and_narrow botdelete-card --colour 2b2d31 --run 200
xdotool windowsize "$W" 1120 600
sleep 3
# 添加企业微信, an id the native side refuses ("KF" beside "kf"), the bot 小助手, 保存并连接.
click 392 227
sleep 2
screen botdelete-step6-form
# The id field, then the others in their order; the bot is the first of the choice (小助手, the one left).
click 660 262
sleep 0.5
xdotool type --window "$W" --delay 60 KF
for text in Dup bid sec; do
  keys Tab
  xdotool type --window "$W" --delay 60 "$text"
done
keys Tab Down
sleep 1
screen botdelete-step7-filled
# 取消, then 保存并连接.
keys Tab Tab Return
# The toast (rose on white) at the top, for a few seconds.
shot botdelete-save-toast --colour fff1f2 --run 100 --within 30
# The bot choice takes the focus again (its list closed), and the same save at 800 wide.
click 680 467
keys Escape
xdotool windowsize "$W" 800 600
sleep 3
keys Tab Tab Return
shot botdelete-save-toast-800 --colour fff1f2 --run 100 --within 30
kill $P
wait $P 2> /dev/null || true
INNER
  export GATEWAY_NODE GATEWAY_PORT
  export -f gateway_pids listening stop_gateway fail
  "$SRC/tests/support/ns/xvfb_session.sh" 1280x720 bash "$W/inner.sh" 2> "$W/xvfb.err" | tee "$W/report" >&2
  echo ok
  exit 0
fi

# ---- The bot's agent deleted: the account bound to it goes off before the gateway is asked, and stops;
# the others run on.
started=$(date +%s)
call delete_openclaw_agent '{"agentId":"analyst"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"deleted\"}"
off_at=$(grep -n 'delete_openclaw_agent: WeCom account Sales switched off (agent analyst to be deleted)' "$W/driver.err" | cut -d: -f1)
asked_at=$(grep -n 'method=agents.delete' "$W/driver.err" | tail -1 | cut -d: -f1)
[ -n "$off_at" ] && [ -n "$asked_at" ] && [ "$off_at" -lt "$asked_at" ] ||
  fail "the account was not switched off before agents.delete: $(grep -E 'switched off|agents.delete' "$W/driver.err")"
until_wecom 120 running dev=true,hr=true,kf=true,ops=true,sales=false
echo "the agent deleted until its account stopped: $(($(date +%s) - started)) s" >&2
[ "$(wecom enabled)" = dev=true,hr=true,kf=true,ops=true,sales=false ] || fail "not reported off: $out"
[ "$(wecom agentMissing)" = dev=undefined,hr=undefined,kf=undefined,ops=undefined,sales=true ] || fail "not marked: $out"

# ---- A deletion the gateway cannot answer: stopped for 30 s from before the request. The request is given
# up after 20 s with the account off; once the gateway goes on, its late answer finishes the deletion.
# What runs is asked of the gateway by a client of the test's own (no check of ours runs before it).
status_now() { "$GATEWAY_NODE" "$SRC/tests/real_gateway/ns/wecom_status.cjs" t-real "$@" 2>> "$W/status.err" || true; }
stalled=$(gateway_pids)
kill -STOP $stalled
stopped_at=$(date +%s)
call delete_openclaw_agent '{"agentId":"planner"}'
expect "$out" '删除机器人失败（RPC）：RPC timeout after 20s。绑定它的企业微信账号已停用；Gateway 再次应答时完成删除'
grep -q '"enabled": false' <<< "$(node_js 'console.log(JSON.stringify(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).channels.wecom.accounts.ops, null, 1))' "$OC/openclaw.json")" ||
  fail "ops is not off in openclaw.json"
while [ $(($(date +%s) - stopped_at)) -lt 30 ]; do sleep 1; done
kill -CONT $stalled
went_on=$(date +%s)
# Finished by the late answer on the link the request went out on, or, should the gateway have ended that
# link, by the next one.
while [ -e "$HOME/.ulmaro/agent_deletions.json" ]; do
  [ $(($(date +%s) - went_on)) -le 120 ] || fail "not finished: $(grep -E 'planner|agents.delete' "$W/driver.err" | tail)"
  grep -q 'late answer: agents.delete' "$W/driver.err" || linked 120
  sleep 1
done
how=$(grep -oE 'late answer: agents.delete (ok|saved) for planner' "$W/driver.err" || echo "the next link")
echo "the gateway going on until the deletion was finished ($how): $(($(date +%s) - went_on)) s" >&2
until [ "$(status_now)" = dev=true,hr=true,kf=true,ops=false,sales=false ]; do
  [ $(($(date +%s) - went_on)) -le 60 ] || fail "ops still runs a minute after the gateway went on: $(status_now)"
  sleep 1
done
echo "the gateway going on until ops stopped: $(($(date +%s) - went_on)) s" >&2
[ ! -e "$OC/agents/planner" ] && [ ! -e "$OC/workspace/planner" ] || fail "planner's folders left: $(ls "$OC/agents")"
[ ! -e "$HOME/.ulmaro/agent_deletions.json" ] || fail "the deletion is still noted: $(cat "$HOME/.ulmaro/agent_deletions.json")"
kill -0 "$DRIVER_PID" || fail "the application did not run through the stall"
echo "the stalled deletion, from the stop on: $(($(date +%s) - stopped_at)) s" >&2

# ---- Two more deletions, the application killed between their requests and the answers: stopped once
# the requests went, killed once the gateway is done with both. The gateway is held meanwhile, so that no
# answer can come before the driver stops, however late its log shows the requests sent.
has_agent() { node_js 'const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  process.exit(JSON.stringify(c.agents).includes(JSON.stringify(process.argv[2])) ? 0 : 1)' "$OC/openclaw.json" "$1"; }
sent=$(grep -c 'method=agents.delete' "$W/driver.err" || true)
held=$(gateway_pids)
kill -STOP $held
for agent in writer coder; do
  n=$((n + 1))
  echo "{\"id\":$n,\"cmd\":\"delete_openclaw_agent\",\"args\":{\"agentId\":\"$agent\"}}" >&"${DRIVER[1]}"
done
for _ in $(seq 1500); do
  [ "$(grep -c 'method=agents.delete' "$W/driver.err" || true)" -ge $((sent + 2)) ] && break
  sleep 0.02
done
driver_pid=$DRIVER_PID
kill -STOP "$driver_pid"
kill -CONT $held
[ "$(grep -c 'method=agents.delete' "$W/driver.err" || true)" -ge $((sent + 2)) ] || fail "the deletions were not sent"
until=$(($(date +%s) + 120))
while has_agent writer || has_agent coder; do
  [ "$(date +%s)" -le "$until" ] || fail "the gateway did not take the agents out: $(cat "$OC/openclaw.json")"
  sleep 0.2
done
kill -KILL "$driver_pid"
wait "$driver_pid" 2> /dev/null || true
if grep -qE 'switched off \(agent (writer|coder) deleted\)|agents.delete (ok|saved) for (writer|coder)' "$W/driver.err"; then
  fail "an answer was taken before the driver stopped: $(grep -E 'agents.delete|switched off' "$W/driver.err")"
fi
! grep -q '"agentId": "coder"' "$OC/openclaw.json" || fail "the hand binding is still there"
# Both went off before the requests, the hand-bound one too.
node_js 'const a = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).channels.wecom.accounts;
  process.exit(a.hr.enabled === false && a.dev.enabled === false ? 0 : 1)' "$OC/openclaw.json" ||
  fail "not off before the answers: $(cat "$OC/openclaw.json")"
mv "$W/driver.err" "$W/driver-killed.err"

# The gateway leaves the agents' own folders, ours to remove.
[ -d "$OC/agents/writer" ] && [ -d "$OC/agents/coder" ] || fail "the gateway took the agents' folders: $(ls "$OC/agents")"

# ---- The next start: the gateway is kept, the folders go, and the accounts of both stay off.
. "$SRC/tests/support/ns/session.sh"
started=$(date +%s)
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
until_wecom 120 running dev=false,hr=false,kf=true,ops=false,sales=false
echo "the next start until both accounts stopped: $(($(date +%s) - started)) s" >&2
for agent in writer coder; do
  logged "finish_interrupted_agent_deletions: the gateway deleted agent $agent after the application stopped"
done
[ ! -e "$OC/agents/writer" ] && [ ! -e "$OC/agents/coder" ] || fail "left: $(ls "$OC/agents")"
[ "$(wecom enabled)" = dev=false,hr=false,kf=true,ops=false,sales=false ] || fail "not off after the kill: $out"
[ "$(wecom agentMissing)" = dev=true,hr=true,kf=undefined,ops=true,sales=true ] ||
  fail "not marked after the kill: $out"

# ---- A start that spawns the gateway keeps them off, and the agents gone.
stop_gateway
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
linked 120
! has_agent writer && ! has_agent coder || fail "a deleted agent came back: $(cat "$OC/openclaw.json")"
until_wecom 120 running dev=false,hr=false,kf=true,ops=false,sales=false
[ "$(wecom enabled)" = dev=false,hr=false,kf=true,ops=false,sales=false ] || fail "on again after the start: $out"
[ "$(wecom agentMissing)" = dev=true,hr=true,kf=undefined,ops=true,sales=true ] ||
  fail "not marked after the start: $out"

# ---- The first agent made again under its id (as a bot from the template is), then the card's save of the
# whole list with another account: the account held off for its deleted agent stays off.
made_again=$(date +%s)
call register_openclaw_agent '{"agentId":"analyst","agentName":"analyst","identityContent":"# IDENTITY.md\n- Name: analyst\n"}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"analyst\"}"
qa='{"accountId":"qa","name":"质检","botId":"bot-q","secret":"sec-q","boundBotId":"210000001","boundAgentId":"openclaw/helper"}'
call save_wecom_accounts "{\"accounts\":[$sales,$kf,$hr,$dev,$ops,$qa]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
logged 'save_wecom_accounts: WeCom account sales stays off: its agent analyst was deleted with its bot'
until_wecom 120 running dev=false,hr=false,kf=true,ops=false,qa=true,sales=false
[ "$(status_now)" = dev=false,hr=false,kf=true,ops=false,qa=true,sales=false ] || fail "the gateway runs: $(status_now)"
[ "$(wecom agentMissing)" = dev=true,hr=true,kf=undefined,ops=true,qa=undefined,sales=true ] ||
  fail "not marked after the save: $out"
echo "the agent made again and the save: $(($(date +%s) - made_again)) s" >&2

# ---- A user's own switch-off (a hand edit) is off, not marked for a missing agent.
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.channels.wecom.accounts.kf.enabled = false;
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
until_wecom 120 enabled dev=false,hr=false,kf=false,ops=false,qa=true,sales=false
[ "$(wecom agentMissing)" = dev=true,hr=true,kf=undefined,ops=true,qa=undefined,sales=true ] ||
  fail "the hand switch-off marked: $out"
echo ok
