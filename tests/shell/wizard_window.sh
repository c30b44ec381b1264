#!/bin/sh
# The first-start wizard in the real application under Xvfb from a fresh HOME with no gateway
# configuration, inside the private namespaces the caller made. Photographs the waiting screen, the
# form and, after the form is skipped from the keyboard, the sign-in form: T/wizard-wait.png,
# T/wizard-form.png, T/wizard-signin.png. Prints key=value lines.
#   wizard_window.sh ULMARO XSHOT TMPDIR
set -u
ULMARO=$1 XSHOT=$2 T=$3
ip link set lo up 2>/dev/null
export HOME=$T/home XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
export OPENCLAW_HOME=$T/gw
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ULMARO_CONSOLE_TO_STDOUT=1
mkdir -p "$HOME" "$OPENCLAW_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 T=$3
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
"$ULMARO" >"$T/run.out" 2>"$T/run.err" &
P=$!
wait_for main_window && echo "window=yes" || echo "window=no"
W=$(main_window)
# The waiting screen is the page's darkest gradient stop; the form's card is #313338.
[ -n "$W" ] && "$XSHOT" "$T/wizard-wait.png" "$W" 1e1f22 && echo "shot_wait=$T/wizard-wait.png"
[ -n "$W" ] && "$XSHOT" "$T/wizard-form.png" "$W" 313338 && echo "shot_form=$T/wizard-form.png"
# The key field has the focus; past the eye toggle and the two disabled buttons is the skip link.
sleep 1
xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
xdotool key --window "$W" Tab Tab Return
sleep 3
[ -n "$W" ] && "$XSHOT" "$T/wizard-signin.png" "$W" 313338 && echo "shot_signin=$T/wizard-signin.png"
kill $P; wait $P 2>/dev/null || true
INNER

xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$T" 2>"$T/xvfb.err"
