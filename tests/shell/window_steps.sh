# Sourced by the inner scripts (under Xvfb) of the real-window tests that sign in to the stand-in community
# service with the remembered account. Expects T (work folder: run.out, run.err, standin.err) and BASE (the
# service). The keyring is unlocked on sourcing.
wait_for() { i=0; while [ $i -lt ${WAIT_STEPS:-300} ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; i=$((i+1)); done; return 1; }
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
main_window() {
  w=$(xdotool search --name '^乌玛罗$' 2>/dev/null | while read w; do
    xwininfo -id "$w" | grep -q 'Width: 1120' && echo "$w"; done | head -1)
  [ -n "$w" ] && echo "$w"; }
logged() { grep -q "$1" "$T/run.out" "$T/run.err"; }
served() { grep -q "$1" "$T/standin.err"; }
# control PATH [BODY]: the service's control API; with a body a POST. Prints the answer, empty on failure.
control() {
  node -e 'fetch(process.argv[1], process.argv[2] ? { method: "POST", body: process.argv[2] } : {}).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' \
    "$BASE/_control/$1" "${2:-}"
}

# start_signed_in APP: starts the application (output in T/run.out and T/run.err, pid in P, window in W)
# and signs in with the remembered account. Prints window=, restored= and signed_in= lines.
start_signed_in() {
  "$1" >"$T/run.out" 2>"$T/run.err" &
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
}
