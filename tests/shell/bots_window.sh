#!/bin/sh
# "我的机器人" in the real application under Xvfb, signed in against the stand-in community service and
# beside a stand-in gateway runtime, inside the private namespaces the caller made (start-up clean-ups
# stop processes). The window's stored state opens the settings dialog on the bot page once the remembered
# account has signed in; T/bots.png is taken. Then a bot is made by hand ("自主创建机器人", name and agent id
# "tester") and the stand-in gateway is asked which agents it holds. Prints key=value lines.
#   bots_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

# The stand-in files the first two bots under this machine's hash, as the application computes it.
H=$("$(dirname "$ULMARO")/ulmaro-cmd" get_machine_hash 2>/dev/null | sed -n 's/^{"ok":true,"value":"\(.*\)"}$/\1/p')
echo "machine_hash=${H:-none}"
start_standin --var "MACHINE=$H"
[ -n "$BASE" ] && echo "standin=yes" || { echo "standin=no"; exit 0; }
remember_account
# The state is the remembered account's own (accountId): another person's would be cleared at the sign-in.
page_storage "$BASE" '{"state":{"accountId":"100001","userSettingsOpen":true,"userSettingsDefaultSection":"bots"},"version":0}'
# The application beside a runtime folder whose gateway is the stand-in, so the page's gateway link and
# the agent registration reach it.
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$T/app" >/dev/null && cp "$ULMARO" "$T/app/ulmaro" \
  && echo "runtime=yes" || echo "runtime=no"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"
gateway_state() { curl -s http://127.0.0.1:18789/__standin/state; }
agent_listed() { gateway_state | grep -q '"tester"'; }
authenticated() { gateway_state | grep -q '"authenticated":[1-9]'; }

open_signed_in
wait_for 180 served 'GET /api/user/bots 200' && echo "bots_loaded=yes" || echo "bots_loaded=no"
# The device cards (#2B2D31; the dialog's list is of that colour too), and in one take: the bots' names
# (light text) under their avatars in the first card, both avatars (the stand-in's pictures, drawn once they
# have loaded) and the second card's device name.
screen bots --colour 2b2d31 --run 200 --box 330,310,200,20:20 --box 330,255,200,60:100:colour --box 680,220,120,24:50 >/dev/null && echo "shot_bots=$T/bots.png" \
  || give_up "the bot page with its device cards did not show"
wait_for 180 authenticated && echo "gateway=yes" || echo "gateway=no"
# "自主创建机器人", then the name, the agent id and "创建并绑定".
click 547 162
await "the creation dialog did not open" screen bots-create --colour ffffff --run 300
# The opening button's tooltip, asked for by the web process as the click came, must not stand over the
# dialog once it would have shown.
sleep 1.5
screen bots-create-settled >/dev/null 2>&1 && echo "shot_create=$T/bots-create-settled.png"
# Keys and clicks reach the page apart, so a key typed right after a click may go to the field that had the
# focus before it, and a click right after keys may come first: the name is typed once its field shows the
# focus (its blue ring along its top, in the white dialog), the agent id field is reached with Tab, and
# "创建并绑定" is clicked once the id field shows the focus and the whole id (dark text; "teste" is narrower).
click 560 269
await "the name field did not take the focus" screen bots-name --colour ffffff --run 300 --box 356,246,410,4:380:colour
xdotool type --window "$W" --delay 60 tester
xdotool key --window "$W" Tab
xdotool type --window "$W" --delay 60 tester
await "the agent id was not written in its field" screen bots-filled --colour ffffff --run 300 \
  --box 356,320,410,4:380:colour --box 365,333,150,20:44:dark
click 715 527
wait_for 180 served 'POST /api/openclaw-agents/bind 200' && echo "bound=yes" || echo "bound=no"
wait_for 180 agent_listed && echo "agent_registered=yes" || echo "agent_registered=no"
screen bots-after >/dev/null 2>&1
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$T/app/ulmaro" "$XSHOT" "$T" 2>"$T/xvfb.err"
