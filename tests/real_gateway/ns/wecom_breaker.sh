# A saved WeCom account keeps running through four start-ups of the application within two minutes: the
# runtime's gateway listening on the port is kept, so no boot is left unclean and the gateway's
# restart-loop breaker (three unclean boots in five minutes) stays quiet; with its name changed by hand
# in openclaw.json it is the same account, and a link neither restarts the gateway nor waits. What runs
# is read by a client of the test's own (wecom_status.cjs): a link of ours would start a stopped account
# before anything could see it stopped. Then the breaker tripped
# anyway (the gateway killed three times): the link that follows starts the account, unasked; a save
# adding a second account (whose reload stops both) answers ok once both run. Two more boots behind the
# breaker: with a trailing comma in openclaw.json both run again; with a comment the link says it cannot
# make the gateway reload, a save is refused naming the comment, and the WeCom status still has each saved
# account as saved (one switched off by hand) with why they do not run; with the application and xshot, the
# real window shows that card (pictures in WORK/shots). Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash wecom_breaker.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME [ULMARO XSHOT]
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 ULMARO=${5:-} XSHOT=${6:-}
. "$SRC/tests/support/ns/real_gateway_env.sh"
OC=$HOME/.openclaw
[ -f "$W/app/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json" ] || fail "the runtime has no WeCom plugin"
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$OC/openclaw.json"
driver() {  # driver OUT ARGS...: one run of the driver in the application's folder
  local out=$1
  shift
  (cd "$W/app" && ./ulmaro-cmd "$@" > "$W/$out" 2>> "$W/driver.err") || fail "$*: $(cat "$W/$out")"
}
driver configure.out configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
started=$(date +%s)
driver first.out connect_gateway
echo "first start with the doctor: $(($(date +%s) - started)) s" >&2
driver save.out save_wecom_accounts '{"accounts":[{"accountId":"ops","name":"运维","botId":"bot-ops","secret":"sec-ops","boundBotId":null,"boundAgentId":null}]}'
grep -qF '"ok":true,"value":"ok"' "$W/save.out" || fail "save: $(cat "$W/save.out")"

# What the gateway reports of each WeCom account ("id=FIELD,…", running by default), asked by a client of
# the test's own: nothing of ours runs first. Empty when the gateway does not answer.
status_now() { "$GATEWAY_NODE" "$SRC/tests/real_gateway/ns/wecom_status.cjs" t-real "$@" 2>> "$W/status.err" || true; }
runs() { grep -qE "(^|,)$1=true(,|$)" <<< "$(status_now)"; }  # runs ID: the gateway reports it running
wait_running() {  # wait_running WHAT: the account runs within two minutes
  local since=$(date +%s)
  until runs ops; do
    [ $(($(date +%s) - since)) -lt 120 ] || fail "$1: the account is not running: $(status_now)"
    sleep 2
  done
  echo "$1: running after $(($(date +%s) - since)) s" >&2
}
wait_running "after the save"
gateway() { for p in $(gateway_pids); do [ "$(cat "/proc/$p/comm" 2> /dev/null)" = openclaw-gatewa ] && echo "$p"; done; return 0; }
unclean() { gateway_log | grep -c 'restart-loop breaker tripped' || true; }
session() {  # session OUT LINE...: one driver session that connects, then sends each line in turn; the
  # milliseconds each answer took in OUT.ms, one "ID MS" a line
  local out=$W/$1 fifo=$W/session.in id=1 t0
  shift
  rm -f "$fifo"
  mkfifo "$fifo"
  (cd "$W/app" && exec ./ulmaro-cmd --session < "$fifo" > "$out" 2>> "$W/driver.err") &
  local pid=$!
  exec 3> "$fifo"
  t0=$(date +%s%N)
  echo '{"id":1,"cmd":"connect_gateway","args":{}}' >&3
  for _ in $(seq 1200); do grep -q '"id":1,' "$out" && break; sleep 0.25; done
  echo "1 $((($(date +%s%N) - t0) / 1000000))" > "$out.ms"
  for line in "$@"; do
    id=$((id + 1))
    t0=$(date +%s%N)
    echo "{\"id\":$id,${line}" >&3
    for _ in $(seq 1200); do grep -q "\"id\":$id," "$out" && break; sleep 0.25; done
    echo "$id $((($(date +%s%N) - t0) / 1000000))" >> "$out.ms"
  done
  exec 3>&-
  wait "$pid" || true
}

# ---- The account's name changed by hand in openclaw.json (the gateway lists that name): the same account
# by its key. A driver's link, a disconnect and a connect again: the same gateway, each answered at once.
node_js 'const fs = require("fs"); const f = process.argv[1]; const c = JSON.parse(fs.readFileSync(f, "utf8"));
  c.channels.wecom.accounts.ops.name = "手改的名字"; fs.writeFileSync(f, JSON.stringify(c, null, 2));' "$OC/openclaw.json"
since=$(date +%s)
until [ "$(status_now name)" = "ops=手改的名字" ]; do
  [ $(($(date +%s) - since)) -lt 120 ] || fail "the gateway does not list the name changed by hand: $(status_now name)"
  sleep 1
done
echo "the gateway lists the name changed by hand after $(($(date +%s) - since)) s" >&2
renamed=$(gateway)
[ -n "$renamed" ] || fail "no gateway runs after the name changed"
session renamed.out '"cmd":"disconnect_gateway","args":{}}' '"cmd":"connect_gateway","args":{}}'
for id in 1 3; do
  grep -qF "\"id\":$id,\"ok\":true,\"value\":\"connected\"" "$W/renamed.out" || fail "link $id: $(cat "$W/renamed.out")"
  ms=$(sed -n "s/^$id //p" "$W/renamed.out.ms")
  [ "$ms" -lt 20000 ] || fail "link $id with the name changed by hand answered after $ms ms"
done
echo "with the name changed by hand: the links answered after $(sed -n 's/^1 //p' "$W/renamed.out.ms") ms and, after a disconnect, $(sed -n 's/^3 //p' "$W/renamed.out.ms") ms" >&2
[ "$(gateway)" = "$renamed" ] || fail "the links replaced the gateway ($renamed, now $(gateway))"
grep -q 'wecom account ops: the gateway lists it as 「手改的名字」' "$W/driver.err" || fail "the other name was not logged"
! grep -q 'the gateway has not loaded the saved accounts' "$W/driver.err" || fail "a link took the renamed account for one not loaded"
runs ops || fail "the renamed account is not running: $(status_now)"

# ---- Four start-ups within two minutes: the gateway listening is kept, no boot left unclean.
first=$(gateway)
[ -n "$first" ] || fail "no gateway runs"
started=$(date +%s)
for round in 1 2 3 4; do
  driver "startup.$round.out" --startup connect_gateway
  grep -qF '"ok":true' "$W/startup.$round.out" || fail "start-up $round: $(cat "$W/startup.$round.out")"
done
echo "four start-ups: $(($(date +%s) - started)) s" >&2
[ "$(gateway)" = "$first" ] || fail "the start-ups replaced the gateway ($first, now $(gateway))"
grep -q "kill_legacy_gateway: kept the runtime's listening gateway pid $first" "$W/driver.err" || fail "no kept line"
[ "$(unclean)" = 0 ] || fail "the breaker tripped: $(gateway_log | grep 'restart-loop breaker')"
# Kept running, not started again by a link.
! grep -q 'started by channels.start' "$W/driver.err" || fail "a start-up had to start the account: $(grep 'channels.start' "$W/driver.err")"
runs ops || fail "after four start-ups the account is not running: $(status_now)"

# ---- The breaker tripped: three gateways killed, each start after a kill an unclean boot behind it.
# The third start is the breaker's boot: it leaves the channels out until openclaw.json changes.
for round in 1 2 3; do
  g=$(gateway)
  [ -n "$g" ] || fail "round $round: no gateway runs"
  kill -KILL "$g"
  for _ in $(seq 300); do [ -z "$(listening)" ] && break; sleep 0.1; done
  [ -z "$(listening)" ] || fail "round $round: the port still listens after the kill"
  linked=$(date +%s)
  driver "killed.$round.out" connect_gateway
  grep -qF '"ok":true' "$W/killed.$round.out" || fail "connect after kill $round: $(cat "$W/killed.$round.out")"
done
[ "$(unclean)" -ge 1 ] || fail "the breaker did not trip"
grep -q "wecom account ops: started by channels.start" "$W/driver.err" ||
  fail "the link did not start the account: $(grep -i 'wecom' "$W/driver.err" | tail -5)"
took=$(($(date +%s) - linked))
echo "breaker's link: the account started, the connect answered after $took s" >&2
[ "$took" -lt 120 ] || fail "the breaker's link took $took s"
runs ops || fail "the account is not running after the breaker's link: $(status_now)"

# ---- Still behind the breaker (five minutes from the kills): a save adding a second account. Its
# reload stops every account; the save answers ok once both run, and both still run after it.
all_running() {  # all_running OUT: every account of the status runs (ops and sales among them)
  local status
  status=$(grep -o '"channelAccounts".*' "$W/$1" | tail -1)
  for id in ops sales; do
    grep -qE "\"accountId\":\"$id\"[^}]*\"running\":true|\"running\":true[^}]*\"accountId\":\"$id\"" <<< "$status" ||
      return 1
  done
}
two='{"accountId":"ops","name":"运维","botId":"bot-ops","secret":"sec-ops","boundBotId":null,"boundAgentId":null},{"accountId":"sales","name":"销售","botId":"bot-sales","secret":"sec-sales","boundBotId":null,"boundAgentId":null}'
started=$(date +%s)
session save2.out "\"cmd\":\"save_wecom_accounts\",\"args\":{\"accounts\":[$two]}}"
grep -qF '"id":2,"ok":true,"value":"ok"' "$W/save2.out" || fail "the save behind the breaker: $(grep '"id":2,' "$W/save2.out")"
echo "the save behind the breaker answered ok after $(($(date +%s) - started)) s" >&2
grep -q 'suppressed hot reload' <<< "$(gateway_log)" || fail "the save's reload was not a suppressed hot reload"
for look in 1 2; do
  runs ops && runs sales || fail "not both running after the save (look $look): $(status_now)"
done

# ---- The breaker's boot with a trailing comma in openclaw.json (the gateway reads JSON5): the link
# reads the saved accounts, touches the file and starts them.
kill_gateway() {  # kills the running gateway: one more unclean boot
  local g
  g=$(gateway)
  kill -KILL "$g"
  for _ in $(seq 300); do [ -z "$(listening)" ] && break; sleep 0.1; done
}
node_js 'const fs = require("fs"); const f = process.argv[1];
  fs.writeFileSync(f, fs.readFileSync(f, "utf8").replace(/\}\s*$/, ",}\n"));' "$OC/openclaw.json"
kill_gateway
session comma.out '"cmd":"get_wecom_status","args":{}}'
[ "$(unclean)" -ge 2 ] || fail "the boot with the comma was not behind the breaker"
all_running comma.out || fail "not both running after the breaker's boot with a trailing comma: $(cat "$W/comma.out")"

# ---- With a comment (and sales switched off by hand in the same edit): nothing of ours rewrites the file.
# The link cannot make the gateway reload it and says so; a save is refused naming the comment, which the
# card shows.
node_js 'const fs = require("fs"); const f = process.argv[1];
  const c = JSON.parse(fs.readFileSync(f, "utf8").replace(/,\s*\}\s*$/, "}")); c.channels.wecom.accounts.sales.enabled = false;
  fs.writeFileSync(f, "// kept by hand\n" + JSON.stringify(c, null, 2));' "$OC/openclaw.json"
kill_gateway
session comment.out "\"cmd\":\"save_wecom_accounts\",\"args\":{\"accounts\":[$two]}}"
grep -q 'wecom: openclaw.json not touched: .*含有手写的注释（第 1 行）' "$W/driver.err" ||
  fail "the link did not name the comment: $(grep -i wecom "$W/driver.err" | tail -5)"
grep -qF '"id":2,"ok":false,"error":"配置文件' "$W/comment.out" || fail "the save with a comment: $(grep '"id":2,' "$W/comment.out")"
grep -q '"id":2,.*含有手写的注释（第 1 行）' "$W/comment.out" || fail "the save's answer: $(grep '"id":2,' "$W/comment.out")"
head -1 "$OC/openclaw.json" | grep -qF "// kept by hand" || fail "the comment was written over"

# ---- What the card is told meanwhile: the gateway lists neither saved account, yet each has its saved
# state (ops on and kept stopped by the breaker, sales off), and why with what the user can do.
session status.out '"cmd":"get_wecom_status","args":{}}'
status=$(grep '"id":2,' "$W/status.out")
for want in '"accountId":"ops","breaker":true,"configured":true,"enabled":true,"name":"运维","running":false' \
  '"accountId":"sales","breaker":false,"configured":true,"enabled":false,"name":"销售","running":false' \
  '"breaker":"Gateway 的重启保护已触发' 'openclaw.json 第 1 行有手写的注释'; do
  grep -qF "$want" <<< "$status" || fail "the status behind the breaker lacks $want: $status"
done

# ---- The card in the real window on this home (its start keeps the gateway behind the breaker), at
# 1120 × 600 and 800 × 600: each row's state and, once, the reason.
[ -n "${XSHOT:-}" ] || { echo ok; exit 0; }
window_on_this_home
page_storage "$BASE" '{"state":{"accountId":"100001","userSettingsOpen":true,"userSettingsDefaultSection":"vuvuzivaza"},"version":0}'
export BASE XSHOT T
cat > "$W/inner.sh" << 'INNER'
set -u
ULMARO=$T/app/ulmaro
. "$WINDOW_STEPS"
SHOTS=$T/shots
start_window
[ -n "$W" ] || give_up "no window"
account_restored
sign_in
wait_for 180 logged '\[Gateway\] Connected' && echo "gateway=yes" || give_up "the page's gateway link did not come up"
wait_for 120 logged 'wecom-statuses.* ops=未运行：重启保护 sales=已停用' && echo "card=yes" || echo "card=no"
sleep 2
shot_and_narrow breaker --colour 2b2d31 --run 200
kill $P
wait $P 2> /dev/null || true
INNER
started=$(date +%s)
"$SRC/tests/support/ns/xvfb_session.sh" 1280x720 bash "$W/inner.sh" 2> "$W/xvfb.err" | tee "$W/report" >&2
echo "window: $(($(date +%s) - started)) s" >&2
grep -q '^stopped=' "$W/report" && fail "$(grep '^stopped=' "$W/report")"
for line in card=yes shot_breaker= shot_breaker-800=; do
  grep -qF -- "$line" "$W/report" || fail "not in the report: $line"
done
echo ok
