# Sourced by the scripts that run inside Xvfb and the session bus, with ULMARO and T set: the steps every
# real-window test takes. Unlocks the desktop keyring on sourcing.
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

# wait_for CMD...: retries every 0.2 s, WAIT_STEPS times (300 unless set: a loaded machine starts WebKit slowly).
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
# logged TEXT: the application said it (T/run.out, T/run.err); served TEXT: the stand-in service did.
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
click() { xdotool mousemove --window "$W" "$1" "$2" click 1; }
# give_up WHY: a step the rest of the run builds on did not happen, so the rest could only wait out its
# time-outs; prints stopped=WHY and ends the run with the application.
# A window that went on its own (a crash; the process is then gone or not yet reaped) says so, with its
# crash report's signal line.
give_up() {
  echo "stopped=$1"
  case "$(ps -o stat= -p $P 2>/dev/null)" in
    "" | Z*) echo "window_gone=$(grep -a -m1 'fatal signal' "$T/run.err")" ;;
  esac
  kill $P 2>/dev/null; wait $P 2>/dev/null; exit 0; }

# start_window: the application, its output in T/run.out and T/run.err; sets P and W, prints window=.
# W is the window the successful look found: a second look, made while the new window is still
# settling, came up empty once and left the run without a window although it had printed window=yes.
window_found() { W=$(main_window); [ -n "$W" ]; }
start_window() {
  "$ULMARO" >"$T/run.out" 2>"$T/run.err" &
  P=$!
  W=
  wait_for window_found && { echo "window=yes"; return; }
  echo "window=no"
  # Gone (a crash or an instance already running) or up without a window of the expected size.
  case "$(ps -o stat= -p $P 2>/dev/null)" in
    "" | Z*) echo "window_gone=$(grep -a -m1 'fatal signal' "$T/run.err")" ;;
    *) echo "windows=$(xdotool search --name . 2>/dev/null | while read w; do xwininfo -id "$w" | sed -n 's/^xwininfo: Window id: //p;s/.*-geometry //p'; done | tr '\n' ' ')" ;;
  esac
}

# account_restored: waits for the remembered account to be read back at the start. Prints restored=.
account_restored() {
  wait_for logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
}

# sign_in: the remembered account's form is filled; the password field, then Return, again when a loaded
# machine dropped the keys. Prints signed_in=.
sign_in() {
  xdotool windowactivate --sync "$W" 2>/dev/null; xdotool windowfocus --sync "$W" 2>/dev/null
  n=0; signed=no
  # The password field, under the middle of the window whatever its width.
  x=$(( $(xwininfo -id "$W" | sed -n 's/.*Width: //p') / 2 ))
  while [ $n -lt 4 ] && [ $signed = no ]; do
    click "$x" 395
    xdotool key --window "$W" Return
    WAIT_STEPS=100 wait_for served 'POST /api/auth/login 200' && signed=yes
    n=$((n+1))
  done
  echo "signed_in=$signed"
}
