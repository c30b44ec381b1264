#!/bin/sh
# The road of a channel mention in the real application under Xvfb, inside the private namespaces the
# caller made: the application runs beside a stand-in gateway runtime and signs in to the stand-in
# community service with the remembered account; a message mentioning this machine's bot goes to the
# bot's agent, whose scripted answer comes back to the service as the bot's "sync_message". The window is
# photographed while the bot works: T/road.png. A second mention's run then fails: photographed while the
# bot works (T/road_failing.png) and once the failure is posted (T/road_failed.png). The stand-in gateway
# holds each run's end until the picture of its work is taken (a file in its control folder releases it),
# so the pictures show the bot working however slowly the machine paints. Prints key=value lines.
#   road_window.sh ULMARO ULMARO_CMD XSHOT SOURCE_DIR TMPDIR
set -u
ULMARO=$1 CMD=$2 XSHOT=$3 SRC=$4 T=$5
# A stand-in gateway runtime beside a copy of the driver and of the application, which finds it there;
# harmless npm and systemctl; the system's unit folders hidden. Sets JOURNAL.
W=$T
. "$SRC/tests/support/ns/driver_env.sh"
. "$(dirname "$0")/signed_home.sh"
cp "$ULMARO" "$T/app/ulmaro"
KEY=agent:helper:channel-g1001
cat > "$T/app/runtime/openclaw/standin.json" <<JSON
{"chat":{"sessions":{"$KEY":[
 {"afterMs":300,"frame":{"type":"event","event":"chat","payload":{"sessionKey":"$KEY","state":"delta","deltaText":"正在查","message":{"role":"assistant","content":[{"type":"text","text":"正在查"}]}}}},
 {"afterMs":400,"until":"answer-released","frame":{"type":"event","event":"session.message","payload":{"sessionKey":"$KEY","message":{"role":"assistant","stopReason":"stop","content":[{"type":"text","text":"今天晴，"},{"type":"text","text":"25 度。"}]}}}},
 {"afterMs":450,"frame":{"type":"event","event":"chat","payload":{"sessionKey":"$KEY","state":"final","stopReason":"stop"}}}]}}}
JSON
# The second mention's run fails as the gateway fails one whose model answers nothing, once released.
cat > "$T/failing.json" <<JSON
{"chat":{"fail":true,"holdUntil":"failure-released"}}
JSON

serve_this_machine

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 BASE=$2 T=$3 XSHOT=$4 JOURNAL=$5
. "$WINDOW_STEPS"
# The stand-in gateway's control folder: a file made there releases a held run's end.
release() { : > "$(dirname "$JOURNAL")/$1"; }
# The sync_message entries the service holds after SEQ (0: all), as the control API lists them.
syncs_since() { control "log?kind=ws-in&type=sync_message&since=$1"; }
control() {
  node -e 'fetch(process.argv[1], process.argv[2] ? { method: "POST", body: process.argv[2] } : {}).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' \
    "$BASE/_control/$1" "${2:-}"
}
journal_has() { grep -q "$1" "$JOURNAL"; }

open_signed_in
# Ready for the road: the gateway link is up, the page is on the channel and knows this machine's bots.
wait_for 540 logged '\[Gateway\] Connected' && echo "gateway=yes" || echo "gateway=no"
control 'wait?kind=ws-in&type=register&timeout_ms=30000' > /dev/null
wait_for 180 logged 'Local bot IDs refreshed' && echo "bots=yes" || echo "bots=no"
control message '{"channel_id":"g1001","sender_id":"100002","sender_name":"bob","content":"@小助手 今天天气如何","mentioned_ids":["210000001"],"mentions":[{"user_id":"210000001","name":"小助手","offset":0,"length":4}]}' > /dev/null
wait_for 90 journal_has 'chat.send' && echo "chat_send=yes" || echo "chat_send=no"
# The delta has gone out and the answer is held: the bot is shown working until it is released.
wait_for 90 journal_has '正在查' && echo "delta=yes" || echo "delta=no"
screen road --colour 313338 > /dev/null && echo "screenshot=$T/road.png"
echo "answered_before_release=$(syncs_since 0)"
release answer-released
sync=$(control 'wait?kind=ws-in&type=sync_message&timeout_ms=30000')
echo "sync=$sync"
echo "unmatched=$(control 'log?kind=unmatched')"

seq=$(printf '%s' "$sync" | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { try { console.log(JSON.parse(s).seq ?? 0); } catch { console.log(0); } })')
cp "$T/failing.json" "$T/app/runtime/openclaw/standin.json"
control message '{"channel_id":"g1001","sender_id":"100002","sender_name":"bob","content":"@小助手 再查一次","mentioned_ids":["210000001"],"mentions":[{"user_id":"210000001","name":"小助手","offset":0,"length":4}]}' > /dev/null
sends() { grep -c 'chat\.send' "$JOURNAL"; }
second_send() { [ "$(sends)" -ge 2 ]; }
wait_for 90 second_send && echo "failing_send=yes" || echo "failing_send=no"
screen road_failing --colour 313338 > /dev/null && echo "failing_screenshot=$T/road_failing.png"
echo "failed_before_release=$(syncs_since "$seq")"
release failure-released
echo "failed_sync=$(control "wait?kind=ws-in&type=sync_message&since=$seq&timeout_ms=30000")"
screen road_failed --colour 313338 > /dev/null && echo "failed_screenshot=$T/road_failed.png"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$T/app/ulmaro" "$BASE" "$T" "$XSHOT" "$JOURNAL" 2>"$T/xvfb.err"
