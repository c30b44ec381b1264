#!/bin/sh
# The conversation pane in the real application under Xvfb, inside the private namespaces the caller made
# (start-up clean-ups stop processes). Channel g1001 holds 200 messages; the user signs in from the
# remembered account, the newest page of the channel and its member column paint (T/conversation.png), and
# "hi" typed into the composer with Return is posted to the service. Prints key=value lines.
#   conversation_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

serve_screens
seed_messages g1001 200 '"step_ms":60000,"sender_ids":["100002","210000001","100003"]'

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"

open_signed_in
wait_for 180 served 'GET /api/channels/g1001/members 200' && echo "members_loaded=yes" || echo "members_loaded=no"
# The message pane (#313338) with light text written into it (sender names and message lines) and the member
# column's heading, in one take: on a loaded machine WebKit paints the window's regions apart.
screen conversation --colour 313338 --run 200 --box 330,120,500,380:40 --box 888,92,120,24:30 && echo "shot=$T/conversation.png"
# The composer's editor sits at the bottom of the message column; again when a loaded machine dropped keys.
# Keys and clicks reach the page apart, so a key may come before the click has put the editor in focus and
# be lost: Return goes only once the editor shows the whole line (light text; "i" alone is far narrower),
# and a partial line is cleared for the next try.
n=0; posted=no
while [ $n -lt 3 ] && [ $posted = no ]; do
  click 600 565
  xdotool type --window "$W" --delay 80 hi
  if screen typed --colour 313338 --run 200 --box 370,555,400,24:10 >/dev/null; then
    xdotool key --window "$W" Return
    wait_for 60 served 'POST /api/channels/g1001/messages 200' && posted=yes
  else
    xdotool key --window "$W" ctrl+a BackSpace
  fi
  n=$((n+1))
done
echo "posted=$posted"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
curl -sf "$BASE/_control/log?kind=http&method=POST&path=/api/channels/g1001/messages" > "$T/posts.json" && echo "posts=$T/posts.json"
true
