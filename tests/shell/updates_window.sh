#!/bin/sh
# The update and repair screens in the real application under Xvfb from a fresh HOME, inside the private
# namespaces the caller made (start-up clean-ups stop processes). The update stand-in publishes a version.
#   1. A new user starts the application: the update dialog comes up over the sign-in screen.
#   2-4. The same user signs in at the community stand-in, with the settings dialog left open on "version",
#      then on "troubleshoot" (the frame offers no settings entry yet, so the page's stored state opens it),
#      then closed (the frame's header).
# Each start leaves a screenshot T/<name>.png. Prints key=value lines.
#   updates_window.sh SOURCE_DIR ULMARO XSHOT TMPDIR
set -u
SRC=$1 ULMARO=$2 XSHOT=$3 T=$4
# shellcheck source=tests/shell/window_home.sh
. "$(dirname "$0")/window_home.sh"
configure_gateway

printf '{"/api/corvel/version":{"body":{"version":"99.0.0","deb_url":"/pkg/u.deb","changelog":["修复了若干问题","<b>标记按原文显示</b>"]}}}' \
  > "$T/routes.json"
: > "$T/journal.jsonl"
node "$SRC/tests/standins/update-service/server.mjs" --control "$T/routes.json" --journal "$T/journal.jsonl" \
  --lifetime 600 > "$T/standin.out" 2>&1 &
for _ in $(seq 1200); do grep -q LISTENING "$T/standin.out" 2>/dev/null && break; sleep 0.05; done
CORVEL_API=$(sed -n 's/^STANDIN-UPDATE LISTENING //p' "$T/standin.out")
export CORVEL_API
echo "service=$CORVEL_API"
node "$SRC/tests/standins/community-service/server.mjs" --port 0 > "$T/community.out" 2>&1 &
for _ in $(seq 1200); do grep -q LISTENING "$T/community.out" 2>/dev/null && break; sleep 0.05; done
COMMUNITY=$(sed -n 's/.*LISTENING \(http[^ ]*\).*/\1/p' "$T/community.out")
echo "community=$COMMUNITY"
# The page takes the service's address from its saved settings at the next start.
printf '{"apiUrl":"%s"}' "$COMMUNITY" > "$HOME/.ulmaro/gateway.json"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
STORE=$XDG_DATA_HOME/com.kelvane.corvel/localstorage/ulmaro_localhost_0.localstorage
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
checked() { grep -q '"/api/corvel/version"' "$T/journal.jsonl"; }
stored() { test -s "$STORE"; }
# The web view's helper processes write local storage until they end, after the window has gone.
web_view_gone() { ! pgrep -f WebKit >/dev/null; }
# A remembered password goes to the keyring: an unlocked one, so that no dialog asks for a new keyring's password.
command -v gnome-keyring-daemon >/dev/null && printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

# The page's stored state as a user who left the settings dialog on SECTION (or closed it) has it. The web
# view keeps local storage in SQLite, each value as UTF-16 text.
store_settings() {
  python3 - "$STORE" "$1" <<'PY'
import json, sqlite3, sys
path, section = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path)
row = db.execute("SELECT value FROM ItemTable WHERE key = 'corvel-state'").fetchone()
doc = json.loads(row[0].decode("utf-16-le"))
doc["state"].update(userSettingsOpen=section != "closed", userSettingsDefaultSection=section)
db.execute("INSERT INTO ItemTable (key, value) VALUES ('corvel-state', ?)", (json.dumps(doc).encode("utf-16-le"),))
db.commit()
state = json.loads(db.execute("SELECT value FROM ItemTable WHERE key = 'corvel-state'").fetchone()[0].decode("utf-16-le"))["state"]
print(f"stored_{section}={state['userSettingsOpen']},{state['userSettingsDefaultSection']}")
PY
}

restored() { cat "$T/$1.out" "$T/$1.err" | grep -q '\[Login\] Remembered account restored (password: yes)'; }

# Signs in on the sign-in screen as a user would: the first time by typing the account and the password,
# later from the remembered account (the session itself is not kept across starts).
sign_in() {
  # The sign-in card (#313338) is up.
  "$XSHOT" "$T/$1-signin.png" "$2" 313338 >/dev/null
  if [ -s "$HOME/.ulmaro/credentials.json" ]; then
    wait_for restored "$1" || echo "restored_$1=no"
    xdotool mousemove --window "$2" 560 395 click 1 key Return
  else
    xdotool mousemove --window "$2" 560 321 click 1 type --delay 20 100001
    xdotool mousemove --window "$2" 560 395 click 1 type --delay 20 alice-pass-1
    xdotool key Return
  fi
}

# start NAME COLOUR [signin [BOX]]: one start of the application, photographed once COLOUR has painted
# (and text fills BOX, see xshot) and the window is still; with "signin", the user signs in first.
start() {
  "$ULMARO" >"$T/$1.out" 2>"$T/$1.err" &
  P=$!
  wait_for main_window && echo "window_$1=yes" || echo "window_$1=no"
  W=$(main_window)
  [ "${3:-}" = signin ] && [ -n "$W" ] && sign_in "$1" "$W"
  [ "$1" = dialog ] && { wait_for checked && echo "checked=yes" || echo "checked=no"; }
  [ -n "$W" ] && "$XSHOT" "$T/$1.png" "$W" "$2" ${4:-} && echo "shot_$1=$T/$1.png"
  kill $P; wait $P 2>/dev/null || true
  wait_for web_view_gone || echo "web_view_gone_$1=no"
}

start dialog ffffff
wait_for stored && echo "store=yes" || echo "store=no"
# The published version is older from here on: no dialog over the pages.
printf '{"/api/corvel/version":{"body":{"version":"1.0.0","deb_url":"/pkg/u.deb"}}}' > "$T/routes.json"
# Each page is photographed once a colour of its own has painted: the version page's note (indigo over the
# page) with the running version in its VERSION box, the repair page's warning (amber, shown once the
# native side has said that no repair scripts are installed), the frame's community side bar.
store_settings version && start version 36384c signin 880,260,160,75:55
store_settings troubleshoot && start troubleshoot 463e32 signin
store_settings closed && start header 2b2d31 signin
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
