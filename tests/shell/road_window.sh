#!/bin/sh
# The road of a channel mention in the real application under Xvfb, inside the private namespaces the
# caller made: the application runs beside a stand-in gateway runtime and signs in to the stand-in
# community service with the remembered account; a message mentioning this machine's bot goes to the
# bot's agent, whose scripted answer comes back to the service as the bot's "sync_message". The window is
# photographed while the bot works: T/road.png. Prints key=value lines.
#   road_window.sh ULMARO ULMARO_CMD XSHOT SOURCE_DIR TMPDIR
set -u
ULMARO=$1 CMD=$2 XSHOT=$3 SRC=$4 T=$5
. "$(dirname "$0")/signed_home.sh"

# The gateway start may call npm and systemctl: harmless stubs here.
mkdir -p "$T/stubs"
for tool in npm systemctl; do
  printf '#!/bin/sh\nexit 0\n' > "$T/stubs/$tool"
  chmod +x "$T/stubs/$tool"
done
export PATH=$T/stubs:$PATH
# The application finds its gateway runtime beside itself.
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$T/app" > /dev/null
cp "$ULMARO" "$T/app/ulmaro"
JOURNAL=$T/app/runtime/openclaw/journal.jsonl
KEY=agent:helper:channel-g1001
cat > "$T/app/runtime/openclaw/standin.json" <<JSON
{"chat":{"sessions":{"$KEY":[
 {"afterMs":300,"frame":{"type":"event","event":"session.message","payload":{"sessionKey":"$KEY","state":"delta","message":{"role":"assistant","content":"正在查"}}}},
 {"afterMs":12000,"frame":{"type":"event","event":"session.message","payload":{"sessionKey":"$KEY","state":"final","message":{"role":"assistant","content":[{"type":"text","text":"今天晴，"},{"type":"text","text":"25 度。"}]}}}}]}}}
JSON

HASH=$("$CMD" get_machine_hash '{}' 2>/dev/null | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
echo "machine_hash=$HASH"
start_standin --var "MACHINE=$HASH"
[ -n "$BASE" ] && echo "standin=$BASE" || { echo "standin="; exit 0; }
page_storage "$BASE"
printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
chmod 600 "$HOME/.ulmaro/credentials.json"

cat > "$T/inner.sh" <<'INNER'
set -u
APP=$1 BASE=$2 T=$3 XSHOT=$4 JOURNAL=$5
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
control() { node -e 'fetch(process.argv[1], process.argv[2] ? { method: "POST", body: process.argv[2] } : {}).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' "$BASE/_control/$1" "${2:-}"; }
journal_has() { grep -q "$1" "$JOURNAL"; }

"$APP" >"$T/run.out" 2>"$T/run.err" &
P=$!
wait_for main_window && echo "window=yes" || echo "window=no"
W=$(main_window)
wait_for logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
n=0; signed=no
while [ $n -lt 4 ] && [ $signed = no ]; do
  xdotool mousemove --window "$W" 560 395 click 1
  xdotool key --window "$W" Return
  WAIT_STEPS=100 wait_for served 'POST /api/auth/login 200' && signed=yes
  n=$((n+1))
done
echo "signed_in=$signed"
# Ready for the road: the gateway link is up, the page is on the channel and knows this machine's bots.
WAIT_STEPS=900 wait_for logged '\[Gateway\] Connected' && echo "gateway=yes" || echo "gateway=no"
control 'wait?kind=ws-in&type=register&timeout_ms=30000' > /dev/null
WAIT_STEPS=300 wait_for logged 'Local bot IDs refreshed' && echo "bots=yes" || echo "bots=no"
control message '{"channel_id":"g1001","sender_id":"100002","sender_name":"bob","content":"@小助手 今天天气如何","mentioned_ids":["210000001"],"mentions":[{"user_id":"210000001","name":"小助手","offset":0,"length":4}]}' > /dev/null
WAIT_STEPS=150 wait_for journal_has 'chat.send' && echo "chat_send=yes" || echo "chat_send=no"
# The delta has come; the final is seconds away: the bot is shown working.
sleep 1
"$XSHOT" "$T/road.png" "$W" 313338 > /dev/null && echo "screenshot=$T/road.png"
echo "shot_at=$(date +%s%3N)"
echo "sync=$(control 'wait?kind=ws-in&type=sync_message&timeout_ms=30000')"
echo "unmatched=$(control 'log?kind=unmatched')"
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$T/app/ulmaro" "$BASE" "$T" "$XSHOT" "$JOURNAL" 2>"$T/xvfb.err"
