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
remember_account
# The page's stored state: the dialog was open when the application closed last.
# The state is the remembered account's own (accountId): another person's would be cleared at the sign-in.
page_storage "$BASE" '{"state":{"accountId":"100001","userSettingsOpen":true,"userSettingsDefaultSection":"profile"},"version":0}'
# The permission page only reads the status, which never needs root; a call would be noted here.
if [ -e /usr/bin/pkexec ]; then
  printf '#!/bin/sh\necho "$@" >> "%s/pkexec.calls"\nexit 126\n' "$T" > "$T/pkexec"
  chmod +x "$T/pkexec"
  mount --bind "$T/pkexec" /usr/bin/pkexec
fi

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"

start_window
account_restored
screen settings-signin --colour 313338 >/dev/null 2>&1
sign_in
wait_for 180 served 'GET /api/users/100001/profile 200' && echo "profile_loaded=yes" \
  || { echo "profile_loaded=no"; give_up "the dialog did not open on its profile section"; }
# The web view may show its last picture for a while after a change, so each picture waits for a colour
# that its page paints over a wide stretch: the border of the chosen theme card (#5865F2) of "外观", the
# fields (#1E1F22) of "个人资料"; and, in the same take, for the page's heading (HEADING, light text), which
# a loaded machine may paint apart from the rest.
# The dialog's list (#2B2D31) shows first: the sign-in button is #5865F2 too.
screen settings-open --colour 2b2d31 && echo "dialog_shown=yes" || echo "dialog_shown=no"
# The dialog's list: "外观" (the 11th entry) ...
click 110 437
HEADING=300,72,160,36:30
screen settings-appearance --colour 5865f2 --run 200 --box $HEADING && echo "shot_appearance=$T/settings-appearance.png"
# ... and back through the dialog's own avatar at the foot of the list.
N=$(grep -c 'GET /api/users/100001/profile 200' "$T/standin.err")
click 227 522
reloaded() { [ "$(grep -c 'GET /api/users/100001/profile 200' "$T/standin.err")" -gt "$N" ]; }
wait_for 180 reloaded && echo "profile_reloaded=yes" || echo "profile_reloaded=no"
# The slider tracks of "外观" are #1E1F22 too: the profile's heading, wider than "外观", and its avatar (the
# stand-in's picture, drawn once it has loaded; the theme card's border runs above the box) tell the pages
# apart.
screen settings-profile --colour 1e1f22 --run 200 --box 300,72,160,36:60 --box 310,160,68,40:50:colour && echo "shot_profile=$T/settings-profile.png"
# "系统权限", the 10th entry. Its status box (#2B2D31, wider than the dialog's list) is drawn only once the
# status query has answered, and its first line is written in it.
click 110 403
screen settings-sysperm --colour 2b2d31 --run 500 --box 300,150,200,40:30 --box $HEADING && echo "shot_sysperm=$T/settings-sysperm.png"
[ -e "$T/pkexec.calls" ] && echo "pkexec_called=yes" || echo "pkexec_called=no"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
