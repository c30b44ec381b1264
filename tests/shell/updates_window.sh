#!/bin/sh
# The update and repair screens in the real application under Xvfb, as a new user meets them, inside the
# private namespaces the caller made (start-up clean-ups stop processes). The update stand-in publishes
# a newer version: its dialog comes up over the sign-in screen and is put off ("以后再说"). The user signs
# in against the stand-in community service from the remembered account, opens the settings from the
# sidebar's own avatar, picks "版本升级" and then "异常处理" in the dialog's list, and closes the dialog onto
# the frame with its gateway indicator. Pictures: T/dialog.png, T/version.png, T/troubleshoot.png,
# T/header.png. Prints key=value lines.
#   updates_window.sh ULMARO XSHOT TMPDIR SOURCE_DIR
set -u
ULMARO=$1 XSHOT=$2 T=$3 SRC=$4
. "$(dirname "$0")/signed_home.sh"

start_standin
[ -n "$BASE" ] && echo "standin=yes" || { echo "standin=no"; exit 0; }
remember_account
page_storage "$BASE"

# The update service: a published version with a change list, one line of it markup to be shown as text.
# The community service publishes the same list, which the page prefers.
VERSION='{"version":"99.0.0","deb_url":"/pkg/u.deb","changelog":["修复了若干问题","<b>标记按原文显示</b>"]}'
printf '{"/api/corvel/version":{"body":%s}}' "$VERSION" > "$T/routes.json"
node -e 'fetch(process.argv[1] + "/_control/config", { method: "POST", body: JSON.stringify({ version: JSON.parse(process.argv[2]) }) }).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))' \
  "$BASE" "$VERSION" && echo "published=yes" || echo "published=no"
: > "$T/journal.jsonl"
node "$SRC/tests/standins/update-service/server.mjs" --control "$T/routes.json" --journal "$T/journal.jsonl" \
  > "$T/update.out" 2>&1 &
i=0; while [ $i -lt 150 ] && ! grep -q LISTENING "$T/update.out" 2>/dev/null; do sleep 0.2; i=$((i+1)); done
CORVEL_API=$(sed -n 's/^STANDIN-UPDATE LISTENING //p' "$T/update.out")
[ -n "$CORVEL_API" ] && echo "update_service=yes" || { echo "update_service=no"; exit 0; }
export CORVEL_API

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
. "$WINDOW_STEPS"
checked() { grep -q '"/api/corvel/version"' "$T/journal.jsonl"; }

start_window
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
wait_for 180 checked && echo "checked=yes" || echo "checked=no"
# The dialog is the one white card (28rem wide); a web view that has not painted yet is white all over. Its
# title, dark text at its top, in the same take.
screen dialog --colour ffffff --run 440-456 --box 385,120,150,36:60:dark && echo "shot_dialog=$T/dialog.png"
click 619 457
# The sign-in card (#313338) undimmed, with the remembered account in it.
screen signin --colour 313338 >/dev/null 2>&1 && echo "dialog_closed=yes" || echo "dialog_closed=no"
wait_for 180 logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
sign_in
# Each picture waits for a colour only its screen paints in such a stretch: the frame's server rail (72 pixels
# of #1E1F22, undimmed), the settings dialog's own list (224 pixels of #2B2D31; the frame's columns of it
# are 240 wide), the version page's note (indigo over the page) with the running version written in the
# VERSION box (see xshot), the repair page's warning (amber), shown once the native side has said that no
# repair scripts are installed, with the first three repairs' buttons (coloured) beside it in the same take;
# the frame again with both dots of the header's indicator (coloured) written in.
screen frame --colour 1e1f22 --run 70-74 >/dev/null 2>&1 && echo "frame_shown=yes" || echo "frame_shown=no"
# The sidebar's own avatar opens the settings; "版本升级" and "异常处理" are the 7th and 9th entries of its list.
click 288 574
screen settings --colour 2b2d31 --run 200-230 >/dev/null 2>&1 && echo "settings_shown=yes" || echo "settings_shown=no"
click 110 301
screen version --colour 36384c --run 200 --box 880,260,160,75:55 && echo "shot_version=$T/version.png"
click 110 369
screen troubleshoot --colour 463e32 --run 200 --box 930,320,80,40:50:colour --box 930,383,80,40:50:colour \
  --box 930,446,80,40:50:colour && echo "shot_troubleshoot=$T/troubleshoot.png"
# The dialog's close button.
click 1046 71
screen header --colour 1e1f22 --run 70-74 --box 950,45,160,20:80:colour && echo "shot_header=$T/header.png"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
