#!/bin/sh
# The settings dialog of the real application under Xvfb, signed in against the stand-in community
# service, inside the private namespaces the caller made (start-up clean-ups stop processes). The
# window's stored state says the dialog was open when the application last closed, so it opens again on
# its first section once the remembered account has signed in (Return in the filled password field).
# Then "外观" is clicked in the dialog's list, the dialog's own avatar leads back to "个人资料", and
# "系统权限" is picked last; its status comes from the real status query. A recording stand-in sits over
# pkexec (when installed), so nothing here can run as root. T/settings-appearance.png,
# T/settings-profile.png and T/settings-sysperm.png are taken. Prints key=value lines.
#   settings_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

start_standin
[ -n "$BASE" ] && echo "standin=yes" || { echo "standin=no"; exit 0; }
printf '{"apiUrl":"%s"}' "$BASE" > "$HOME/.ulmaro/gateway.json"
# An older version's remembered sign-in: the form is filled from it.
printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
# The page's stored state: the dialog was open when the application closed last.
page_storage "$BASE" '{"state":{"userSettingsOpen":true,"userSettingsDefaultSection":"profile"},"version":0}'
# The permission page only reads the status, which never needs root; a call would be noted here.
if [ -e /usr/bin/pkexec ]; then
  printf '#!/bin/sh\necho "$@" >> "%s/pkexec.calls"\nexit 126\n' "$T" > "$T/pkexec"
  chmod +x "$T/pkexec"
  mount --bind "$T/pkexec" /usr/bin/pkexec
fi

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
click() { xdotool mousemove --window "$W" "$1" "$2" click 1; }

"$ULMARO" >"$T/run.out" 2>"$T/run.err" &
P=$!
wait_for main_window && echo "window=yes" || echo "window=no"
W=$(main_window)
wait_for logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
"$XSHOT" "$T/settings-signin.png" "$W" 313338 >/dev/null 2>&1
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
# The password field of the sign-in card, then Return; again when a loaded machine dropped the keys.
n=0; signed=no
while [ $n -lt 4 ] && [ $signed = no ]; do
  click 560 395
  xdotool key --window "$W" Return
  WAIT_STEPS=100 wait_for served 'POST /api/auth/login 200' && signed=yes
  n=$((n+1))
done
echo "signed_in=$signed"
wait_for served 'GET /api/users/100001/profile 200' && echo "profile_loaded=yes" || echo "profile_loaded=no"
# The web view may show its last picture for a while after a change, so each picture waits for a colour
# that only its page paints over a wide stretch: the border of the chosen theme card (#5865F2) of
# "外观", the fields (#1E1F22) of "个人资料".
# The dialog's list (#2B2D31) shows first: the sign-in button is #5865F2 too.
"$XSHOT" "$T/settings-open.png" "$W" 2b2d31 && echo "dialog_shown=yes" || echo "dialog_shown=no"
# The dialog's list: "外观" (the 11th entry) ...
click 110 437
"$XSHOT" "$T/settings-appearance.png" "$W" 5865f2 && echo "shot_appearance=$T/settings-appearance.png"
# ... and back through the dialog's own avatar at the foot of the list.
N=$(grep -c 'GET /api/users/100001/profile 200' "$T/standin.err")
click 227 522
reloaded() { [ "$(grep -c 'GET /api/users/100001/profile 200' "$T/standin.err")" -gt "$N" ]; }
wait_for reloaded && echo "profile_reloaded=yes" || echo "profile_reloaded=no"
"$XSHOT" "$T/settings-profile.png" "$W" 1e1f22 && echo "shot_profile=$T/settings-profile.png"
# "系统权限", the 10th entry. Its status box (#2B2D31, wider than the dialog's list) is drawn only once the
# status query has answered, and its first line is written in it.
click 110 403
"$XSHOT" "$T/settings-sysperm.png" "$W" 2b2d31 500 300,150,200,40:30 && echo "shot_sysperm=$T/settings-sysperm.png"
[ -e "$T/pkexec.calls" ] && echo "pkexec_called=yes" || echo "pkexec_called=no"
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
