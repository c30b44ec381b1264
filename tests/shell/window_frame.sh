#!/bin/sh
# The window itself in the real application under Xvfb, inside the private namespaces the caller made
# (start-up clean-ups stop processes). First on a 1280x720 screen from a fresh home: the window 300 ms after
# it maps, T/first.png. Then on an 800x600 screen, signed in to the stand-in service: the window's size and
# place, the signed-in frame (T/small.png), a click where the page draws its close button, and once a second
# start has shown the window again, a drag from its right edge towards its left. Prints key=value lines.
#   window_frame.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

cat > "$T/first.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"
"$ULMARO" >"$T/first.out" 2>"$T/first.err" &
P=$!
# Looked for every 10 ms rather than wait_for's 0.2 s, so the picture is taken close to 300 ms after the window
# maps.
deadline=$(($(uptime_s) + 180)) W=
until window_found || [ "$(uptime_s)" -ge $deadline ]; do sleep 0.01; done
[ -n "$W" ] && echo "first_mapped=yes" || { echo "first_mapped=no"; say_where_window_is; }
sleep 0.3
[ -n "$W" ] && screen first && echo "first_shot=$T/first.png"
kill $P; wait $P 2>/dev/null || true
INNER
"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/first.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb1.err"

start_standin --fixture screens
echo "standin=$BASE"
[ -n "$BASE" ] || exit 0
remember_account
# The member column stored hidden: what is checked here is the window, not how the page's columns share it.
page_storage "$BASE" '{"state":{"memberSidebarOpen":false},"version":0}'

cat > "$T/small.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3 BASE=$4
. "$WINDOW_STEPS"
requested() { curl -sf "$BASE/_control/log?kind=http&method=$1&path=$2" | grep -q '"seq"'; }
geometry() { xwininfo -id "$W" | sed -n 's/.*-geometry //p'; }
width() { xwininfo -id "$W" | sed -n 's/.*Width: //p'; }
is_unmapped() { xwininfo -id "$W" | grep -q 'Map State: IsUnMapped'; }
is_viewable() { xwininfo -id "$W" | grep -q 'Map State: IsViewable'; }
# The window at whatever size it took on the small screen.
start_window 400 || { kill $P; exit 0; }
echo "small_geometry=$(geometry)"
account_restored
sign_in
wait_for 180 requested GET /api/communities/c1001/channels && echo "channels_loaded=yes" || echo "channels_loaded=no"
# The community panel (#2B2D31) has painted, the title bar shows the level (the last answer of the signed-in
# start) and the window is still.
screen small --colour 2b2d31 --run 200 --box 200,0,400,32:60 >/dev/null && echo "small_shot=$T/small.png"

# The close button is the title bar's last 40 px.
xdotool mousemove --window "$W" $(($(width) - 20)) 16; sleep 0.5; xdotool click 1
wait_for 180 is_unmapped && echo "closed=yes" || echo "closed=no"
# A second start shows the window again.
"$ULMARO" >/dev/null 2>&1
wait_for 180 is_viewable && echo "shown_again=yes" || echo "shown_again=no"

# The right edge dragged 400 px to the left, in steps as a hand would.
w=$(width)
xdotool mousemove --window "$W" $((w - 2)) 300 && sleep 0.2 && xdotool mousedown 1
for d in 100 200 300 400; do sleep 0.1; xdotool mousemove --window "$W" $((w - 2 - d)) 300; done
sleep 0.2; xdotool mouseup 1
# A loaded application follows the pointer late: the size is read once it has come down to the minimum
# width (or below), or after the usual wait.
narrowed() { [ "$(width)" -le 640 ]; }
wait_for 180 narrowed
echo "dragged_geometry=$(geometry)"
kill $P; wait $P 2>/dev/null || true
INNER
"$(dirname "$0")/../support/ns/xvfb_session.sh" 800x600 sh "$T/small.sh" "$ULMARO" "$XSHOT" "$T" "$BASE" 2>"$T/xvfb2.err"
true
