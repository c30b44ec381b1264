# A new user's first day in the real window with the real gateway of the pinned runtime: the model
# wizard's custom entry pointed at the model stand-in and saved while the first gateway converges after its
# doctor (it refuses to come up for the save and is started again at once), the sign-in at the community
# stand-in, a bot made from a template, a channel mention the agent answers, a failing model whose error
# becomes the bot's message while its working row ends, and the bot deleted with its agent and made again
# from the template (the same agent id) answering a mention, AGAIN times (default 1). Pictures at 1120 × 600
# along the way and 800 × 600 of the main screens, in $W/shots. Inside a private pid + network + mount
# namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash window_walk.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME ULMARO XSHOT
# Prints key=value lines (kept in WORK/report), then "ok" when the walk reached its end and the service
# received the bot's answer, its failure and each answer of the bot made again. By hand, as root (about
# 3-6 minutes):
#   AGAIN=2 unshare --pid --net --fork --mount-proc --kill-child bash tests/real_gateway/ns/window_walk.sh \
#     "$(mktemp -d)" build/ulmaro-cmd "$PWD" "$(scripts/runtime | head -1)" build/ulmaro build/tests/xshot
set -uo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 ULMARO=$5 XSHOT=$6
. "$SRC/tests/support/ns/real_gateway_env.sh"
T=$W
# The window's settings and the stand-in community service; the gateway part of that home is taken
# back: a new user has no gateway configuration at all.
. "$SRC/tests/shell/signed_home.sh"
unset OPENCLAW_HOME
export WINDOW_STEPS=$SRC/tests/shell/window_steps.sh
rm -rf "$T/gw"
cp "$ULMARO" "$W/app/ulmaro"
mkdir -p "$W/shots"
start_standin
[ -n "$BASE" ] && echo "standin=yes" || fail "the community stand-in did not start: $(cat "$T/standin.err")"
# The service's address is the one thing a new user's page is told beforehand.
page_storage "$BASE"
# How often the bot is deleted and made again from the template.
AGAIN=${AGAIN:-1}
# The first gateway holds between its own reads of openclaw.json while it converges after the doctor, until
# the wizard's save has changed the file: a save within seconds of the migration screen lands there on any
# machine, and the gateway refuses to come up for it.
printf 'cli.bootstrap.plugin-convergence-import' > "$W/converge.hold"
CONVERGE_CONFIG=$HOME/.openclaw/openclaw.json HOLD_PRELOAD=$SRC/tests/real_gateway/ns/hold_at_line.cjs
export BASE MODEL_URL MODEL_MODE XSHOT T AGAIN CONVERGE_CONFIG HOLD_PRELOAD
export -f gateway_log

cat > "$W/inner.sh" << 'INNER'
set -u
ULMARO=$T/app/ulmaro SHOTS=$T/shots
. "$WINDOW_STEPS"
control() {
  node -e 'fetch(process.argv[1], process.argv[2] ? { method: "POST", body: process.argv[2] } : {}).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' \
    "$BASE/_control/$1" "${2:-}"
}
# Typed as the clicks are made (through the X server's test extension), so no text overtakes a click.
type_in() { xdotool type --delay 40 "$1"; }

NODE_OPTIONS="--require $HOLD_PRELOAD" HOLD_AT_LINE=$T/converge.hold \
  HOLD_UNTIL_CHANGED=$CONVERGE_CONFIG start_window || give_up "no window"
wait_for 180 logged '\[AI Wizard\] Configuration form shown' && echo "wizard=yes" || give_up "no wizard form"
# A first start: the gateway's doctor runs under the migration screen, which covers the form until it ends.
shot wizard --colour 5865F2 --run 400 --within 300
wait_for 600 logged 'emitted gateway:migration-done ok=true' && echo "migrated=yes" || give_up "no migration"
sleep 2
shot wizard_again --colour 5865F2 --run 400
# The provider list holds the service's catalogue (its one entry) and the custom entry, last.
await "no provider catalogue" served 'GET /api/ai/providers 200'
xdotool windowfocus --sync "$W" 2> /dev/null
click 560 177
sleep 1
click 560 259
# The custom entry's form has its address field where the catalogue entry's model list was: a click made
# before a loaded page has swapped them opens that list, and the address is typed into nothing. The field's
# label, "API Base URL" (the list's is "模型", far narrower), shows that the form has come.
await "no custom entry form" screen custom_form --colour 313338 --run 400 --box 340,203,130,18:70
# The custom entry's address, model id and key, and Enter in the key field for the test. A click may overtake
# keys still on their way to the web process, so the fields are walked from the first with the keyboard.
click 560 245
sleep 2
type_in "$MODEL_URL"
xdotool key Tab
type_in m1
xdotool key Tab
type_in sk-walk
shot wizard_custom
xdotool key Return
wait_for 180 logged '\[AI Wizard\] Test result:' && echo "tested=yes" || give_up "the key test did not answer"
# "完成配置" takes a passed test only; the result box above it has moved it down.
sleep 1
shot wizard_tested
# The save lands while the first gateway converges.
converging() { [ -f "$T/converge.hold.at" ]; }
wait_for 180 converging && echo "converging=yes" || give_up "the gateway did not reach its convergence"
click 671 474
wait_for 180 logged '\[App\] AI Wizard completed' && echo "wizard_done=yes" || give_up "the wizard did not complete"
# The pointer leaves the spot where "完成配置" was: the sign-in button comes up under it, and a hovered
# button is not the colour the picture waits for.
xdotool mousemove --window "$W" 100 300
shot signin --colour 5865F2 --run 300-400
# Signing in with an account of the service, typed into the form.
click 560 317
sleep 2
type_in 100001
xdotool key Tab
type_in alice-pass-1
xdotool key Return
wait_for 180 served 'POST /api/auth/login 200' && echo "signed_in=yes" || give_up "no sign-in"
wait_for 180 served 'GET /api/communities/c1001/channels 200' || give_up "no channels"
wait_for 540 logged '\[Gateway\] Connected' && echo "gateway=yes" || give_up "the page's gateway link did not come up"
shot home --colour 2b2d31 --run 200 || give_up "the window went: $(grep -a -A3 'fatal signal' "$T/run.err")"
# The settings behind the avatar, its page "我的机器人", and there "模板创建机器人". Each click waits for the
# screen it is meant for: a click made before a loaded page has painted lands on what was there before.
# The settings are up once their own list shows (224 pixels of #2B2D31; the frame's columns of it are 240
# wide).
click 288 573
await "the settings did not open" screen settings --colour 2b2d31 --run 200-230
click 120 165
await "the bot page did not load" served 'GET /api/user/bots 200'
# The page's heading, "我的机器人" (white), wider than a message row's name where the frame shows one.
shot bots --colour 2b2d31 --run 200 --box 300,72,160,36:60
click 400 162
await "no templates" served 'GET /api/bot-templates 200'
# The dialog (white) with the template's name (dark) under its picture.
await "the templates did not show" screen templates --colour ffffff --run 300 --box 500,205,75,25:20:dark
# The template fills the name, an agent id from the name's pinyin and its identity: its picture takes the
# avatar's place, and "创建并绑定" is enabled (#4F39F6) once the form is filled.
click 537 178
shot template --colour 4f39f6 --run 90-110 --box 235,120,90,70:70:colour
links() { grep -ac '\[Gateway\] Connected:' "$T/run.err"; }
shutdowns() { grep -ac 'Unhandled event: shutdown' "$T/run.err"; }
before=$(links) shutdowns_before=$(shutdowns)
click 988 524
wait_for 360 served 'POST /api/openclaw-agents/bind 200' && echo "bound=yes" || give_up "the bot was not bound"
# The gateway takes its new agent by a hot reload, or by a restart when a change it has not acted on yet comes
# with it (the wizard's write, which the gateway may see only now): its log says which. After a restart
# ("shutdown") the page's link comes back after its back-off, and a mention before that is dropped. A restart
# before the click (the wizard's write taken early) is not waited for again: its new link may be up already, and
# a creation caught by it waits for that link.
agent_taken() {  # prints how the gateway took the agent's change: reload or restart; nothing while it has not
  gateway_log | awk '/evaluating reload \(.*agents\.entries\.xiaomishu/ { seen = 1; next }
    seen && /config hot reload applied/ { print "reload"; exit }
    seen && /config change requires gateway restart/ { print "restart"; exit }'
}
taken() { [ -n "$(agent_taken)" ]; }
restarted() { [ "$(shutdowns)" -gt "$shutdowns_before" ]; }
relinked() { [ "$(links)" -gt "$before" ]; }
wait_for 120 taken || give_up "the gateway took the new agent neither by a reload nor by a restart"
if [ "$(agent_taken)" = restart ]; then
  wait_for 120 restarted && echo "gateway_restarted=yes" || give_up "the gateway's restart did not reach the page"
  wait_for 360 relinked && echo "relinked=yes" || give_up "the page's gateway link did not come back"
fi
identity=$HOME/.openclaw/workspace/xiaomishu/IDENTITY.md
echo "identity=$(tr '\n' '|' < "$identity" 2> /dev/null)"
sleep 2
shot bots_after
# The settings close with their ✕.
click 1046 71
sleep 2
bot=$(control 'state?part=bots' | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { const b = JSON.parse(s).find((x) => x.binding?.agent_id === "openclaw/xiaomishu"); console.log(b ? b.bot_id : ""); })')
echo "bot=$bot"
[ -n "$bot" ] || give_up "no bound bot at the service"
wait_for 180 logged "Local bot IDs refreshed.*$bot" && echo "local_bot=yes" || echo "local_bot=no"
# The bot joins the community (and so its channels) as its owner adds it from another device: mentions reach
# only the channel's members.
join_community() {
  joined=$(node -e '
  const [base, bot] = process.argv.slice(1);
  const post = (path, body, token) => fetch(base + path, { method: "POST", body: JSON.stringify(body),
    headers: { "content-type": "application/json", ...(token ? { authorization: "Bearer " + token } : {}) } });
  const find = (v) => (v && typeof v === "object" ? (typeof v.token === "string" ? v.token : Object.values(v).map(find).find(Boolean)) : undefined);
  (async () => {
    const login = await (await post("/api/auth/login", { login_type: "id", account: "100001", password: "alice-pass-1" })).json();
    const r = await post("/api/communities/c1001/bots", { bot_id: bot }, find(login));
    console.log(r.status);
  })().catch((e) => console.log(String(e)));' "$BASE" "$bot")
echo "joined=$joined"
}
join_community
sleep 3

# A mention in the channel: the agent runs on the model stand-in and its answer becomes the bot's message.
mention() {
  control message "{\"channel_id\":\"g1001\",\"sender_id\":\"100002\",\"sender_name\":\"bob\",\"content\":\"@小秘书 $1\",\"mentioned_ids\":[\"$bot\"],\"mentions\":[{\"user_id\":\"$bot\",\"name\":\"小秘书\",\"offset\":0,\"length\":4}]}" > /dev/null
}
posts() { grep -c '"method": "POST"' "$T/model.jsonl" 2> /dev/null || echo 0; }
mention "明天开会吗"
asked() { grep -q '明天开会吗' "$T/model.jsonl"; }
wait_for 360 asked && echo "model_asked=yes" || echo "model_asked=no"
shot working
sync=$(control 'wait?kind=ws-in&type=sync_message&timeout_ms=120000')
echo "sync=$sync"
sleep 2
shot answered --colour 2b2d31 --run 200
seq_of() { printf '%s' "$1" | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { try { console.log(JSON.parse(s).seq ?? 0); } catch { console.log(0); } })'; }
seq=$(seq_of "$sync")

# The model fails from now on: the failure becomes the bot's message and the working row goes.
printf 'error\n' > "$MODEL_MODE"
mention "再说一次"
asked_again() { grep -q '再说一次' "$T/model.jsonl"; }
wait_for 360 asked_again && echo "model_asked_again=yes" || echo "model_asked_again=no"
shot failing
failed=$(control "wait?kind=ws-in&type=sync_message&since=$seq&timeout_ms=180000")
echo "failed_sync=$failed"
seq=$(seq_of "$failed")
sleep 3
shot failed --colour 2b2d31 --run 200

# The main screen on a smaller window.
xdotool windowsize "$W" 800 600
sleep 3
shot failed-800 --colour 2b2d31 --run 200
xdotool windowsize "$W" 1120 600
printf 'ok\n' > "$MODEL_MODE"
sleep 3

# The bot deleted with its agent and made again from the template, which proposes the same agent id: the
# gateway process that deleted the agent is restarted before the agent is made again (it would give it a
# database without tables), and the new bot's agent answers a mention. AGAIN rounds (by hand: twice in a row).
count() { cat "$2" 2> /dev/null | grep -ac "$1"; }
more() { [ "$(count "$1" "$2")" -gt "$3" ]; }
again() {  # again ROUND
  local deleted restarts binds
  deleted=$(count 'delete_openclaw_agent: agents.delete ok for xiaomishu' "$T/run.out")
  restarts=$(count 'restarting the gateway: register_openclaw_agent: agent xiaomishu was deleted' "$T/run.out")
  binds=$(count 'POST /api/openclaw-agents/bind 200' "$T/standin.err")
  click 288 573
  await "the settings did not open ($1)" screen settings --colour 2b2d31 --run 200-230
  click 120 165
  # This machine's card with the bot's name under its picture.
  await "the bot page did not show ($1)" screen again$1-bots --colour 2b2d31 --run 200 --box 340,312,60,18:20
  # Its menu (right click), whose last entry "删除机器人" is rose, then the choice.
  xdotool mousemove --window "$W" 369 268 click 3
  await "no menu ($1)" screen again$1-menu --colour 2b2d31 --run 200 --box 400,458,80,18:40:colour
  click 429 463
  await "no choice ($1)" screen again$1-choice --colour 2b2d31 --run 200 --box 625,440,220,18:100
  # "删除乌玛罗机器人及绑定的 Agent", then "确定删除".
  click 700 445
  sleep 1
  shot again$1-chosen
  click 848 517
  wait_for 120 more 'delete_openclaw_agent: agents.delete ok for xiaomishu' "$T/run.out" "$deleted" \
    && echo "deleted_$1=yes" || give_up "the agent was not deleted ($1)"
  await "the bot page did not come back ($1)" screen again$1-deleted --colour 2b2d31 --run 200
  click 400 162
  await "the templates did not show ($1)" screen again$1-templates --colour ffffff --run 300 --box 500,205,75,25:20:dark
  click 537 178
  await "the template did not fill the form ($1)" screen again$1-template --colour 4f39f6 --run 90-110 \
    --box 235,120,90,70:70:colour
  click 988 524
  # The creation waits for the gateway's restart: the dialog as it shows meanwhile, on both sizes.
  wait_for 60 more 'restarting the gateway: register_openclaw_agent: agent xiaomishu was deleted' "$T/run.out" \
    "$restarts" && echo "restarted_$1=yes" || echo "restarted_$1=no"
  shot again$1-creating
  xdotool windowsize "$W" 800 600
  sleep 2
  shot again$1-creating-800
  xdotool windowsize "$W" 1120 600
  wait_for 360 more 'POST /api/openclaw-agents/bind 200' "$T/standin.err" "$binds" \
    && echo "bound_$1=yes" || give_up "the bot was not bound again ($1)"
  await "the bot page did not come back after the creation ($1)" screen again$1-bound --colour 2b2d31 --run 200 \
    --box 340,312,60,18:20
  click 1046 71
  bot=$(control 'state?part=bots' | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { const b = JSON.parse(s).filter((x) => x.binding?.agent_id === "openclaw/xiaomishu").pop(); console.log(b ? b.bot_id : ""); })')
  echo "bot_$1=$bot"
  join_community
  mention "第$1次"
  sync=$(control "wait?kind=ws-in&type=sync_message&since=$seq&timeout_ms=180000")
  echo "again_sync_$1=$sync"
  seq=$(seq_of "$sync")
  shot again$1-answered --colour 2b2d31 --run 200
}
for round in $(seq "$AGAIN"); do again "$round"; done
kill $P
wait $P 2> /dev/null || true
INNER

started=$(date +%s)
"$SRC/tests/support/ns/xvfb_session.sh" 1280x720 bash "$W/inner.sh" 2> "$W/xvfb.err" | tee "$W/report"
echo "walk: $(($(date +%s) - started)) s" >&2
said() { grep -qF -- "$1" "$W/report" || fail "not in the report: $1"; }
grep -q '^stopped=' "$W/report" && fail "$(grep '^stopped=' "$W/report")"
# The wizard's save came while the first gateway converged: the gateway refused to come up for it, was started
# again at once (not after the pause of a refusal that passes by itself) and the page linked.
said 'converging=yes'
# From the save's write to the first link after it, by the native side's own clock.
read -r saved linked <<< "$(awk '/configure_ai_provider: wrote provider/ && !saved { saved = $1; next }
  saved && /Received hello: .*"ok":true/ { print saved, $1; exit }' "$W/run.out")"
[ -n "${linked:-}" ] || fail "no link after the wizard's save"
awk -v s="$(date -d "$saved" +%s.%N)" -v l="$(date -d "$linked" +%s.%N)" \
  'BEGIN { printf "the wizard'"'"'s save in the first gateway'"'"'s convergence until the link: %.1f s\n", l - s }' >&2
gateway_log | grep -q 'migration inputs changed during startup convergence' || fail "the gateway did not refuse for the save"
grep -aq 'changed while it started .*; starting it again at once' "$W/run.out" || fail "not started again at once"
grep -aq 'starting it again in [0-9]* ms' "$W/run.out" && fail "started again after a pause"
said 'identity=- **Name:** 小秘书||你是一位细心的秘书。'
said '"sender_type":"bot","sender_name":"小秘书"'
grep -qF '"content":"stand-in reply: ' <<< "$(grep '^sync=' "$W/report")" || fail "no answer from the model"
grep -qF '"content":"LLM request failed."' <<< "$(grep '^failed_sync=' "$W/report")" || fail "no failure as the bot's message"
for name in wizard wizard_custom wizard_tested signin home bots template working answered failing failed failed-800; do
  said "shot_$name="
done
for round in $(seq "$AGAIN"); do
  said "restarted_$round=yes"
  grep -qF '"content":"stand-in reply: ' <<< "$(grep "^again_sync_$round=" "$W/report")" ||
    fail "no answer from the bot made again ($round)"
  for name in chosen creating creating-800 answered; do said "shot_again$round-$name="; done
done
echo ok
