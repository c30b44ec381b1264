#!/bin/sh
# The community sidebar in the real application under Xvfb, against the stand-in community service
# started inside the private namespaces the caller made (start-up clean-ups stop processes). The first start
# takes the service address from the "gateway" file into the page's storage; the second signs in with the
# remembered account (Enter in the password field) and photographs the window: T/community.png.
# Prints key=value lines.
#   community_window.sh ULMARO XSHOT STANDIN_DIR TMPDIR
set -u
ULMARO=$1 XSHOT=$2 STANDIN=$3 T=$4
ip link set lo up 2>/dev/null
export HOME=$T/home XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
export OPENCLAW_HOME=$T/gw
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ULMARO_CONSOLE_TO_STDOUT=1
mkdir -p "$HOME/.ulmaro" "$OPENCLAW_HOME/.openclaw" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A gateway token and a model provider: the first-start wizard stays hidden.
cat > "$OPENCLAW_HOME/.openclaw/openclaw.json" <<'JSON'
{"gateway":{"auth":{"token":"test-gw-token"},"mode":"local"},
 "models":{"providers":{"standin":{"apiKey":"sk-test","baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"m","name":"m"}]}}}}
JSON

node "$STANDIN/server.mjs" --port 0 --fixture screens >"$T/standin.out" 2>"$T/standin.err" &
S=$!
i=0
while [ $i -lt 300 ] && ! grep -q LISTENING "$T/standin.out" 2>/dev/null; do sleep 0.2; i=$((i+1)); done
BASE=$(sed -n 's/^STANDIN-COMMUNITY LISTENING //p' "$T/standin.out")
echo "standin=$BASE"
# An older version's plain-text password moves to the keyring at the first start.
printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
printf '{"apiUrl":"%s"}' "$BASE" > "$HOME/.ulmaro/gateway.json"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3 BASE=$4
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
said() { cat "$T/run$1.out" "$T/run$1.err" 2>/dev/null | grep -q "$2"; }
logged() { curl -sf "$BASE/_control/log?kind=http&method=$1&path=$2" | grep -q '"seq"'; }

# First start: the page copies the service address from the file into its storage, read at the next load.
"$ULMARO" >"$T/run1.out" 2>"$T/run1.err" &
P=$!
wait_for main_window && echo "window1=yes" || echo "window1=no"
wait_for said 1 'Restored gateway config from file' && echo "restored=yes" || echo "restored=no"
# Storage is written by WebKit's own process a moment later.
sleep 3
kill $P; wait $P 2>/dev/null || true

"$ULMARO" >"$T/run2.out" 2>"$T/run2.err" &
P=$!
wait_for main_window && echo "window2=yes" || echo "window2=no"
W=$(main_window)
wait_for said 2 'Remembered account restored (password: yes)' && echo "remembered=yes" || echo "remembered=no"
# The password field: the form's second field, centred, about two thirds down the window.
sleep 1
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
xdotool mousemove --window "$W" "${PASSWORD_X:-560}" "${PASSWORD_Y:-395}" click 1
sleep 0.5
xdotool key --window "$W" Return
WAIT_STEPS=300 wait_for logged GET /api/communities/c1001/channels && echo "channels_loaded=yes" || echo "channels_loaded=no"
# The community panel (#2B2D31) has painted and the window is still.
[ -n "$W" ] && "$XSHOT" "$T/community.png" "$W" 2b2d31 && echo "screenshot=$T/community.png"
said 2 '\[Login\]' >/dev/null
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" "$BASE" 2>"$T/xvfb.err"
kill $S 2>/dev/null; wait $S 2>/dev/null
true
