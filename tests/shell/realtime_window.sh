#!/bin/sh
# The real application signs in to the stand-in community service on loopback with the remembered
# account, inside the private namespaces the caller made (start-up clean-ups stop processes); then the
# stand-in's log shows the page's "register" and this machine's bot identities are on file. Prints
# key=value lines.
#   realtime_window.sh ULMARO ULMARO_CMD SOURCE_DIR TMPDIR
set -u
ULMARO=$1 CMD=$2 SRC=$3 T=$4
. "$(dirname "$0")/signed_home.sh"

# The service knows this machine's bots under the hash the application reports.
HASH=$("$CMD" get_machine_hash '{}' 2>/dev/null | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
echo "machine_hash=$HASH"
start_standin --var "MACHINE=$HASH"
[ -n "$BASE" ] && echo "standin=$BASE" || { echo "standin="; exit 0; }
page_storage "$BASE"
# An account remembered by an older version; its password moves to the keyring at the start.
printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
chmod 600 "$HOME/.ulmaro/credentials.json"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 BASE=$2 T=$3
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
control() { node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' "$BASE/_control/$1"; }

"$ULMARO" >"$T/run.out" 2>"$T/run.err" &
P=$!
wait_for main_window && echo "window=yes" || echo "window=no"
W=$(main_window)
wait_for logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
# The password field of the sign-in card, then Return; again when a loaded machine dropped the keys.
n=0; signed=no
while [ $n -lt 4 ] && [ $signed = no ]; do
  xdotool mousemove --window "$W" 560 395 click 1
  xdotool key --window "$W" Return
  WAIT_STEPS=100 wait_for served 'POST /api/auth/login 200' && signed=yes
  n=$((n+1))
done
echo "signed_in=$signed"
echo "register=$(control 'wait?kind=ws-in&type=register&timeout_ms=30000')"
identity() { [ "$(stat -c %a "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)" = 600 ]; }
WAIT_STEPS=150 wait_for identity
echo "identity_mode=$(stat -c %a "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
echo "identity_keys=$(node -e 'console.log(Object.keys(JSON.parse(require("fs").readFileSync(process.argv[1]))).sort().join(","))' "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
control 'log?kind=ws-refused' | grep -q '"entries":\[\]' && echo "refused=none" || echo "refused=some"
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$BASE" "$T" 2>"$T/xvfb.err"
