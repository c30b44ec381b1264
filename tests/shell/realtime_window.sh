#!/bin/sh
# The real application signs in to the stand-in community service on loopback with the remembered
# account, inside the private namespaces the caller made (start-up clean-ups stop processes). The first
# start copies the service address from the "gateway" file into the page's settings, which the page reads
# when it loads; the second start signs in from the keyboard. Prints key=value lines.
#   realtime_window.sh ULMARO ULMARO_CMD SOURCE_DIR TMPDIR
set -u
ULMARO=$1 CMD=$2 SRC=$3 T=$4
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

# The service knows this machine's bots under the hash the application reports.
HASH=$("$CMD" get_machine_hash '{}' 2>/dev/null | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
echo "machine_hash=$HASH"
node "$SRC/tests/standins/community-service/server.mjs" --port 0 --var "MACHINE=$HASH" >"$T/standin.out" 2>"$T/standin.err" &
S=$!
i=0; while [ $i -lt 150 ] && ! grep -q LISTENING "$T/standin.out"; do sleep 0.2; i=$((i+1)); done
BASE=$(sed -n 's/^STANDIN-COMMUNITY LISTENING //p' "$T/standin.out")
echo "standin=$BASE"
[ -n "$BASE" ] || { kill $S; exit 0; }

printf '{"apiUrl":"%s"}' "$BASE" > "$HOME/.ulmaro/gateway.json"
chmod 600 "$HOME/.ulmaro/gateway.json"
# An account remembered by an older version; its password moves to the keyring at the first start.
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
logged() { cat "$T/run$1.out" "$T/run$1.err" 2>/dev/null | grep -q "$2"; }
control() { node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' "$BASE/_control/$1"; }
# WebKit keeps the page's storage in an SQLite file; the address is there once it is committed.
address_stored() {
  for f in "$XDG_DATA_HOME"/*/localstorage/*.localstorage; do
    python3 - "$f" "$BASE" <<'PY' && return 0
import sqlite3, sys
rows = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True).execute(
    "select value from ItemTable where key = 'corvel-gateway'").fetchall()
value = rows[0][0] if rows else ""
value = value.decode("utf-16-le") if isinstance(value, bytes) else value
sys.exit(0 if sys.argv[2] in value else 1)
PY
  done
  return 1; }

# First start: the page copies the service address into its own settings.
"$ULMARO" >"$T/run1.out" 2>"$T/run1.err" &
P=$!
wait_for main_window && echo "window1=yes" || echo "window1=no"
wait_for address_stored && echo "address_stored=yes" || echo "address_stored=no"
kill $P; wait $P 2>/dev/null || true

# Second start: the page talks to the stand-in; Shift+Tab from the page reaches "登录" past the register link.
"$ULMARO" >"$T/run2.out" 2>"$T/run2.err" &
P=$!
wait_for main_window && echo "window2=yes" || echo "window2=no"
W=$(main_window)
wait_for logged 2 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
sleep 1
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
xdotool key --window "$W" shift+Tab shift+Tab Return
register=$(control 'wait?kind=ws-in&type=register&timeout_ms=30000')
echo "register=$register"
identity() { [ -f "$HOME/.ulmaro/bot-identity.json" ] && [ "$(stat -c %a "$HOME/.ulmaro/bot-identity.json")" = 600 ]; }
WAIT_STEPS=150 wait_for identity
echo "identity_mode=$(stat -c %a "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
echo "identity_keys=$(node -e 'console.log(Object.keys(JSON.parse(require("fs").readFileSync(process.argv[1]))).sort().join(","))' "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
control 'log?kind=ws-refused' | grep -q '"entries":\[\]' && echo "refused=none" || echo "refused=some"
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$BASE" "$T" 2>"$T/xvfb.err"
kill $S 2>/dev/null; wait $S 2>/dev/null || true
