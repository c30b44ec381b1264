#!/bin/sh
# The sign-in screen in the real application under Xvfb, twice, with a session bus and an unlocked
# desktop keyring, inside the private namespaces the caller made (start-up clean-ups stop processes).
# The first start finds a password left in "credentials" by an older version. Each start leaves a
# screenshot of the window, T/signin<n>.png. Prints key=value lines.
#   signin_window.sh ULMARO ULMARO_CMD XSHOT TMPDIR
set -u
ULMARO=$1 CMD=$2 XSHOT=$3 T=$4
. "$(dirname "$0")/signed_home.sh"
printf '{"username":"100001","password":"old-pass","remember":true}' > "$HOME/.ulmaro/credentials.json"
chmod 644 "$HOME/.ulmaro/credentials.json"
# An older version left the page's gateway settings readable by others; the token goes in there.
printf '{}' > "$HOME/.ulmaro/gateway.json"
chmod 644 "$HOME/.ulmaro/gateway.json"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 CMD=$2 XSHOT=$3 T=$4
. "$WINDOW_STEPS"
restored() { grep -q '\[Login\] Remembered account restored' "$1"; }

for n in 1 2; do
  "$ULMARO" >"$T/run$n.out" 2>"$T/run$n.err" &
  P=$!
  W=
  wait_for 180 window_found && echo "window$n=yes" || echo "window$n=no"
  wait_for 180 restored "$T/run$n.err" || wait_for 180 restored "$T/run$n.out"
  echo "restored$n=$(cat "$T/run$n.out" "$T/run$n.err" | grep -o 'Remembered account restored (password: [a-z]*)' | head -1)"
  # The picture is taken once the sign-in card (#313338) has painted and the window is still, with the wave
  # (a colour glyph) at the card's top in the same take.
  [ -n "$W" ] && screen "signin$n" --colour 313338 --run 200 --box 500,100,120,40:20:colour && echo "screenshot$n=$T/signin$n.png"
  # The page copies the gateway token from openclaw.json into its own settings through the bridge.
  token_synced() { grep -q 'test-gw-token' "$HOME/.ulmaro/gateway.json"; }
  wait_for 60 token_synced && echo "gateway_token$n=yes" || echo "gateway_token$n=no"
  echo "gateway_mode$n=$(stat -c %a "$HOME/.ulmaro/gateway.json")"
  echo "file$n=$(cat "$HOME/.ulmaro/credentials.json" | tr -d ' \n')"
  echo "mode$n=$(stat -c %a "$HOME/.ulmaro/credentials.json")"
  echo "keyring$n=$("$CMD" keyring_read_secret '{"key":"credentials"}' 2>/dev/null)"
  kill $P; wait $P 2>/dev/null || true
done
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$CMD" "$XSHOT" "$T" 2>"$T/xvfb.err"
