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
printf '{"apiUrl":"%s"}' "$BASE" > "$HOME/.ulmaro/gateway.json"
printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
page_storage "$BASE" '{"state":{"userSettingsOpen":true,"userSettingsDefaultSection":"bots"},"version":0}'
# The application beside a runtime folder whose gateway is the stand-in, so the page's gateway link and
# the agent registration reach it.
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$T/app" >/dev/null && cp "$ULMARO" "$T/app/ulmaro" \
  && echo "runtime=yes" || echo "runtime=no"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
click() { xdotool mousemove --window "$W" "$1" "$2" click 1; }
gateway_state() { curl -s http://127.0.0.1:18789/__standin/state; }
agent_listed() { gateway_state | grep -q '"tester"'; }
authenticated() { gateway_state | grep -q '"authenticated":[1-9]'; }

"$ULMARO" >"$T/run.out" 2>"$T/run.err" &
P=$!
wait_for main_window && echo "window=yes" || echo "window=no"
W=$(main_window)
wait_for logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
n=0; signed=no
while [ $n -lt 4 ] && [ $signed = no ]; do
  click 560 395
  xdotool key --window "$W" Return
  WAIT_STEPS=100 wait_for served 'POST /api/auth/login 200' && signed=yes
  n=$((n+1))
done
echo "signed_in=$signed"
wait_for served 'GET /api/user/bots 200' && echo "bots_loaded=yes" || echo "bots_loaded=no"
# The device cards (#2B2D31), and the bots' names (light text) under their avatars in the first card.
"$XSHOT" "$T/bots.png" "$W" 2b2d31 200 "330,310,200,20:20" >/dev/null && echo "shot_bots=$T/bots.png"
wait_for authenticated && echo "gateway=yes" || echo "gateway=no"
# "自主创建机器人", then the name, the agent id and "创建并绑定".
click 547 162
sleep 1
"$XSHOT" "$T/bots-create.png" "$W" ffffff 300 >/dev/null
click 560 269; xdotool type --window "$W" --delay 60 tester
click 560 343; xdotool type --window "$W" --delay 60 tester
"$XSHOT" "$T/bots-filled.png" "$W" >/dev/null 2>&1
click 715 527
wait_for served 'POST /api/openclaw-agents/bind 200' && echo "bound=yes" || echo "bound=no"
wait_for agent_listed && echo "agent_registered=yes" || echo "agent_registered=no"
"$XSHOT" "$T/bots-after.png" "$W" >/dev/null 2>&1
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$T/app/ulmaro" "$XSHOT" "$T" 2>"$T/xvfb.err"
