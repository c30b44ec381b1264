# Saved WeCom accounts run whatever the gateway drops, in one driver session against the stand-in
# started by the real gateway start, inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash wecom_runs.sh WORK ULMARO_CMD SOURCE_DIR
# A save whose channel restart the gateway supersedes: the gateway restarted once, the save answered
# ok, the account running. A save waiting on the gateway ends at the user's disconnect with no link
# made again. Behind the restart-loop breaker: the link starts the saved accounts, and a save adding
# one (whose reload stops every account) answers ok once all of them run. An account no start of the
# gateway loads: the first run's link restarts the gateway once; the links of the next runs of the
# driver restart neither that gateway nor the one the restart brought up.
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
PLUGIN=$W/app/runtime/plugins/wecom-openclaw-plugin
mkdir -p "$PLUGIN"
printf '{"id":"wecom-openclaw-plugin","channels":["wecom"]}' > "$PLUGIN/openclaw.plugin.json"
printf '{"gateway":{"auth":{"mode":"token","token":"t0"}}}' > "$HOME/.openclaw/openclaw.json"
ASK_TIMEOUT=200
. "$SRC/tests/support/ns/session.sh"
account() { printf '{"accountId":"%s","name":"%s","botId":"bot-%s","secret":"sec-%s","boundBotId":null,"boundAgentId":null}' "$1" "$2" "$1" "$1"; }
ops=$(account Ops 运维) sales=$(account sales 销售) third=$(account third 三号)

call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"

# ---- The gateway's restart for the channel change is superseded by a change of its own: it goes on
# listing "default" only. The save restarts it once and answers ok once the account runs.
printf '{"supersedeChannelRestarts":1}' > "$CONTROL"
call save_wecom_accounts "{\"accounts\":[$ops]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
[ "$(count reload-superseded)" = 1 ] || fail "superseded reloads: $(count reload-superseded)"
[ "$(count start)" = 2 ] || fail "gateway starts: $(count start)"
logged 'wecom: the gateway has not loaded the saved accounts; restarting it'
[ "$(wecom running)" = ops=true ] || fail "after the superseded reload: $out"

# ---- A save waiting on the gateway (the new gateway supersedes its first change too) ends at the
# user's disconnect; no link is made again.
n=$((n + 1))
save=$n
echo "{\"id\":$save,\"cmd\":\"save_wecom_accounts\",\"args\":{\"accounts\":[$ops,$sales]}}" >&"${DRIVER[1]}"
for _ in $(seq 600); do [ "$(count reload-superseded)" = 2 ] && break; sleep 0.1; done
[ "$(count reload-superseded)" = 2 ] || fail "the second save was not superseded"
call disconnect_gateway
opens=$(count ws-open)
while IFS= read -r -t 200 line <&"${DRIVER[0]}"; do
  echo "$line" >> "$W/transcript"
  case $line in *"\"id\":$save,"*) break ;; esac
done
expect "$line" "{\"id\":$save,\"ok\":false,\"error\":\"已写入配置；Gateway 已断开"
call get_connection_state
expect "$out" '"value":"Disconnected"'
[ "$(count ws-open)" = "$opens" ] || fail "linked again after the disconnect"

# ---- The restart-loop breaker trips: its boot leaves the channels out and starts no account. The
# link touches openclaw.json so that the gateway reloads them, then starts each saved account.
curl -s -X POST http://127.0.0.1:18789/__standin/exit > /dev/null
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:18789/__standin/state || break; sleep 0.1; done
printf '{"breakerTripped":true}' > "$CONTROL"
call connect_gateway
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
logged 'touching openclaw.json so that it reloads them'
[ "$(wecom running)" = ops=true,sales=true ] || fail "after the breaker's link: $out"
# A save adding an account: the reload behind the breaker stops every account; the save starts them.
call save_wecom_accounts "{\"accounts\":[$ops,$sales,$third]}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
[ "$(count suppressed-hot-reload)" -ge 2 ] || fail "no hot reload behind the breaker"
[ "$(wecom running)" = ops=true,sales=true,third=true ] || fail "after the save behind the breaker: $out"
logged 'wecom account third: started by channels.start'

exec {DRIVER[1]}>&-
[ -z "${DRIVER_PID:-}" ] || wait "$DRIVER_PID" || true

# ---- An account the gateway never loads: one restart for it, then none, across runs of the driver.
printf '{"unloadedWecomAccounts":["third"]}' > "$CONTROL"
starts=$(count start)
for run in 1 2 3; do
  (cd "$W/app" && ./ulmaro-cmd connect_gateway > "$W/unloaded.$run.out" 2>> "$W/driver.err") || true
  expect "$(cat "$W/unloaded.$run.out")" '{"ok":true,"value":"connected"}'
  [ "$(count start)" = $((starts + 1)) ] || fail "run $run: $(count start) gateway starts, $starts before the first run"
done
[ "$(grep -c 'not restarting it: the gateway process .* was restarted for them once already' "$W/driver.err")" = 2 ] ||
  fail "the later runs did not name the restart made: $(grep 'not restarting it' "$W/driver.err")"
echo ok
