#!/bin/sh
# The messages view in the real application under Xvfb, inside the private namespaces the caller made
# (start-up clean-ups stop processes). Bob has written 120 messages to the user; after sign-in with the
# remembered account "消息" is clicked in the sidebar and its conversation list paints (T/messages.png).
# Prints key=value lines.
#   messages_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

serve_screens
seed_messages 99100001100002 120 '"sender_ids":["100002"]'

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"

open_signed_in
wait_for 180 served 'GET /api/dm/list' && echo "dms_loaded=yes" || echo "dms_loaded=no"
# The community view first (its channel tree painted), so that the click meets a page that answers.
screen community --colour 2b2d31 --run 200 --box 16,60,280,200:30 >/dev/null
# "消息" in the row under the sidebar, again when a loaded machine dropped the click: the view is there once
# the panel's header reads "消息" in white where the community view has its rail; in the same take the
# conversations' names are written in the list.
n=0; shown=no
while [ $n -lt 3 ] && [ $shown = no ]; do
  click 200 575
  screen messages --colour 2b2d31 --run 200 --box 8,44,60,24:20 --box 60,300,240,160:30 >/dev/null && shown=yes
  n=$((n+1))
done
echo "messages_view=$shown"
echo "shot=$T/messages.png"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
true
