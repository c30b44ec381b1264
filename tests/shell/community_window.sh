#!/bin/sh
# The community sidebar in the real application under Xvfb, against the stand-in community service
# started inside the private namespaces the caller made (start-up clean-ups stop processes). The first start
# takes the service address from the "gateway" file into the page's storage; the second signs in with the
# remembered account (Enter in the password field) and photographs the window: T/community.png.
# Prints key=value lines.
#   community_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

start_standin --fixture screens
echo "standin=$BASE"
[ -n "$BASE" ] || exit 0
remember_account

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3 BASE=$4
. "$WINDOW_STEPS"
first_said() { grep -q "$1" "$T/run1.out" "$T/run1.err"; }
requested() { curl -sf "$BASE/_control/log?kind=http&method=$1&path=$2" | grep -q '"seq"'; }

# First start: the page copies the service address from the file into its storage, read at the next load.
"$ULMARO" >"$T/run1.out" 2>"$T/run1.err" &
P=$!
wait_for 180 main_window && echo "window1=yes" || echo "window1=no"
wait_for 180 first_said 'Restored gateway config from file' && echo "restored=yes" || echo "restored=no"
# Storage is written by WebKit's own process a moment later.
sleep 3
kill $P; wait $P 2>/dev/null || true

start_window
wait_for 180 logged 'Remembered account restored (password: yes)' && echo "remembered=yes" || echo "remembered=no"
sign_in
wait_for 180 requested GET /api/communities/c1001/channels && echo "channels_loaded=yes" || echo "channels_loaded=no"
# The community panel (#2B2D31) has painted and the window is still, and in the same take the rail's
# communities below the first (their letters) and the tree's selected channel ("综合", the one channel name
# in white) are written in.
[ -n "$W" ] && screen community --colour 2b2d31 --run 200 --box 12,100,48,160:12 --box 100,95,200,30:20 && echo "screenshot=$T/community.png"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" "$BASE" 2>"$T/xvfb.err"
true
