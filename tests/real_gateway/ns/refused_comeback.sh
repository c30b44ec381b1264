# A gateway that refuses its configuration comes back in the same run of the real window: a key the
# real gateway does not know (on a second model of the custom provider), refused; the page leaves the
# refused start to the native side; then mended through the settings (the model page deletes that model) and, in a
# second run of the window, by hand (the key taken out of openclaw.json): each time the link is made
# again within a minute and the header's reason goes. Pictures at 1120 × 600 in WORK/shots. Inside a
# private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash refused_comeback.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME ULMARO XSHOT
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 ULMARO=$5 XSHOT=$6
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=400
OC=$HOME/.openclaw
. "$SRC/tests/support/ns/session.sh"
n=100
# edit JS: runs JS on openclaw.json as c, then writes it back (as a user's editor would, in place).
edit() {
  node_js "const fs = require('fs'); const c = JSON.parse(fs.readFileSync(process.argv[1], 'utf8')); $1;
    fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));" "$OC/openclaw.json"
}

# ---- The home: the custom provider with two models, its first start (the doctor) through the driver.
call configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"},{\"id\":\"m2\",\"name\":\"m2\"}],\"defaultModel\":\"m1\"}"
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"ok\"}"
edit 'c.gateway = { ...c.gateway, auth: { mode: "token", token: "t-real" } }'
call connect_gateway '{}'
expect "$out" "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
# Bash forgets a coprocess's variables once it has reaped it, which may come before the wait.
driver_pid=$DRIVER_PID
eval "exec ${DRIVER[1]}>&-"
wait "$driver_pid" 2> /dev/null || true
stop_gateway
spoil() { edit 'c.models.providers.custom.models.find((m) => m.id === "m2").bogusKey = 1'; }
spoil

# ---- The window on that home, signed in.
window_on_this_home
page_storage "$BASE" '{"state":{"accountId":"100001"},"version":0}'
export BASE XSHOT T OC GATEWAY_NODE

# The steps of both runs up to the page's giving the refused start over, and the wait for the link after the mend.
cat > "$W/steps.sh" << 'STEPS'
ULMARO=$T/app/ulmaro SHOTS=$T/shots
. "$WINDOW_STEPS"
refused_and_spent() {  # refused_and_spent NAME: the window until the page has left the refused start to the native side
  start_window || give_up "no window"
  account_restored
  sign_in
  wait_for 300 logged 'gateway refused to start: Invalid config' && echo "refused_$1=yes" || give_up "no refusal"
  wait_for 600 logged 'The gateway refused to start; the native side brings the link back' && echo "spent_$1=yes" ||
    give_up "the page did not leave the refused start to the native side"
  # The page gives the start over at its first refusal, which may come before the sign-in has drawn the
  # community: the picture waits for its side bar.
  shot "$1-refused" --colour 2b2d31 --run 200 --box 100,95,200,30:20
}
relinked_within_a_minute() {  # relinked_within_a_minute NAME MENDED: MENDED is the mend's time (date +%s)
  wait_for 60 logged '\[Gateway\] Connected' && echo "linked_$1=$(($(date +%s) - $2))" || echo "linked_$1=no"
  sleep 2
  shot "$1-linked"
}
STEPS

cat > "$W/settings.sh" << 'INNER'
set -u
. "$T/steps.sh"
refused_and_spent settings
# The settings behind the avatar, their model page: m1 (the default) and m2, whose row has a bin that asks
# first; the notice's confirming button is on the right of its foot.
click 288 573
sleep 2
click 160 335
sleep 2
shot settings-models
click 980 239
sleep 2
shot settings-confirm
click 705 338
mended=$(date +%s)
sleep 2
shot settings-deleted
# The settings close with their ✕: the header shows again.
click 1046 71
relinked_within_a_minute settings "$mended"
kill $P
wait $P 2> /dev/null || true
INNER

cat > "$W/by_hand.sh" << 'INNER'
set -u
. "$T/steps.sh"
refused_and_spent by_hand
"$GATEWAY_NODE" -e "const fs = require('fs'); const c = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
  for (const m of c.models.providers.custom.models) delete m.bogusKey;
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));" "$OC/openclaw.json"
relinked_within_a_minute by_hand "$(date +%s)"
kill $P
wait $P 2> /dev/null || true
INNER

# The X server for one run of the window (one line, so the way it is started can change in one place).
in_x() { "$SRC/tests/support/ns/xvfb_session.sh" 1280x720 bash "$1" 2>> "$W/xvfb.err" | tee -a "$W/report" >&2; }

in_x "$W/settings.sh"
stop_gateway
grep -q '"id": "m2"' "$OC/openclaw.json" && fail "m2 is still configured"
edit 'c.models.providers.custom.models.push({ id: "m2", name: "m2", bogusKey: 1 })'
in_x "$W/by_hand.sh"
said() { grep -qF -- "$1" "$W/report" || fail "not in the report: $1"; }
grep -q '^stopped=' "$W/report" && fail "$(grep '^stopped=' "$W/report")"
for run in settings by_hand; do
  said "spent_$run=yes"
  grep -q "^linked_$run=[0-9]" "$W/report" || fail "$run: not linked again within a minute"
  said "shot_$run-refused="
  said "shot_$run-linked="
done
echo ok
