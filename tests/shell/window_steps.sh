# The steps every real-window script takes, sourced inside Xvfb and the session bus (POSIX sh; bash too) with
# T set (the run's folder), ULMARO (the application) and, for pictures, XSHOT (tests/shell/xshot.c). Pictures go
# to SHOTS (T unless set). Unlocks the desktop keyring on sourcing.
#
#   wait_for SECS CMD...        CMD every 0.2 s until it succeeds; 1 once SECS seconds have passed, or at once
#                               when CMD answers 99 (what it waits for can no longer come: the application ended)
#   main_window [MIN_WIDTH]     prints the id of the application's shown main window
#   window_found [MIN_WIDTH]    the same into W
#   window_gone                 the application (P) has ended, on its own or otherwise
#   give_up WHY                 ends the run: what the rest builds on did not happen
#   start_window [MIN_WIDTH]    the application, P and W set; prints window=
#   open_signed_in              start_window, the remembered account restored and signed in
#   await WHAT HOW...           before an act: waits until the window is ready for it, else gives up with WHAT
#   screen NAME XSHOT-OPTION... SHOTS/NAME.png, taken once the window shows what the options ask for
#   shot NAME XSHOT-OPTION...   the same, printing shot_NAME=PATH when it showed it
#   click X Y, keys KEY...      acts on the window W
printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

# Waits are measured on the clock, not counted in steps: a step takes many times longer on a loaded machine.
# The clock is read into UPTIME_S without a subshell: a wait's every step would fork one, and forks are what a
# loaded machine spends most on in these loops.
read_uptime() {
  read -r UPTIME_S _ </proc/uptime
  UPTIME_S=${UPTIME_S%.*}
}
uptime_s() {
  read_uptime
  echo "$UPTIME_S"
}
wait_for() {
  local deadline
  read_uptime
  deadline=$((UPTIME_S + $1))
  shift
  while :; do
    "$@" >/dev/null 2>&1
    case $? in
      0) return 0 ;;
      99) return 1 ;;
    esac
    read_uptime
    [ "$UPTIME_S" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The window titled "乌玛罗", shown and at least MIN_WIDTH (default 1120) wide: the tray's own small window has the
# same title. The top-level windows are listed by xwininfo, which passes over a window that goes while it reads
# them; xdotool's search ends at the first such window having found nothing (GTK and WebKit make and drop windows
# while the application starts). A window not yet shown does not count: what follows acts on it or looks at it.
viewable() {
  case $(xwininfo -id "$1" 2>/dev/null) in *'Map State: IsViewable'*) return 0 ;; esac
  return 1
}
main_window() {
  local w found=
  app_ended && return 99
  w=$(LC_ALL=C.UTF-8 xwininfo -root -children 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "乌玛罗": ([^)]*)  *\([0-9]*\)x[0-9]*[+-].*/\1 \2/p' |
    while read -r id width; do
      # Read to its end, no early leave: the sed before it would die of a cut pipe, which pipefail (the
      # real-gateway bodies source this under bash) reports as a failure of the whole look.
      [ -z "$found" ] && [ "$width" -ge "${1:-1120}" ] && viewable "$id" && found=$id && echo "$id"
    done || :)
  [ -n "$w" ] && echo "$w"
}
# W is the window the successful look found: a second look, made while the new window is still settling, came up
# empty once and left the run without a window although it had printed window=yes.
window_found() { W=$(main_window "$@"); }

# logged TEXT: the application said it (T/run.out, T/run.err); served TEXT: the stand-in service did.
logged() {
  grep -aq "$1" "$T/run.out" "$T/run.err" 2>/dev/null && return 0
  # Looked at again once the application is seen gone: it may have written the line on its way out.
  app_ended && ! grep -aq "$1" "$T/run.out" "$T/run.err" 2>/dev/null && return 99
  return 1
}
served() { grep -q "$1" "$T/standin.err"; }

# The application (P) has ended: its process is gone or not yet reaped. Its state is the field after the name's
# closing parenthesis in /proc/P/stat, read by the shell itself (every wait for a line asks this at each step).
window_gone() {
  local state
  read -r state 2>/dev/null </proc/"${P:-none}"/stat || return 0
  state=${state##*) }
  case $state in
    Z* | X*) return 0 ;;
  esac
  return 1
}
# The application was started (P) and has ended: a window or a line it has not shown yet will not come.
app_ended() { [ -n "${P:-}" ] && window_gone; }

# What a run that lost its window leaves for a reader: a crash's signal line; or the top-level windows there are,
# where the application waits and its last line, which tell an application that never made its window from one
# the look missed.
say_where_window_is() {
  if window_gone; then
    echo "window_gone=$(grep -a -m1 'fatal signal' "$T/run.err")"
    # Its exit status and its last lines (a script may send both streams to run.out): a start that ended before
    # its window says why there.
    wait "$P" 2>/dev/null
    echo "app_status=$?"
    echo "app_last_lines=$(tail -n 5 "$T/run.out" "$T/run.err" 2>/dev/null | cut -c1-300 | tr '\n' '|')"
  else
    echo "windows=$(LC_ALL=C.UTF-8 xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) \(.*\)/\1 \2/p' | tr '\n' ';')"
    echo "app_waits_in=$(cat "/proc/$P/wchan" 2>/dev/null) threads=$(ls "/proc/$P/task" 2>/dev/null | wc -l)"
    echo "app_last_line=$(tail -n 1 "$T/run.out" 2>/dev/null | cut -c1-200)"
  fi
}

# give_up WHY: a step the rest of the run builds on did not happen, so the rest could only wait out its time-outs;
# prints stopped=WHY and where the window is, and ends the run with the application.
give_up() {
  echo "stopped=$1"
  say_where_window_is
  kill "$P" 2>/dev/null
  wait "$P" 2>/dev/null
  exit 0
}

# start_window [MIN_WIDTH]: the application, its output in T/run.out and T/run.err; sets P and W, prints window=.
start_window() {
  "$ULMARO" >"$T/run.out" 2>"$T/run.err" &
  P=$!
  W=
  wait_for 180 window_found "$@" && { echo "window=yes"; return 0; }
  echo "window=no"
  say_where_window_is
  return 1
}

# account_restored: waits for the remembered account to be read back at the start. Prints restored=.
account_restored() {
  wait_for 180 logged 'Remembered account restored (password: yes)' && echo "restored=yes" || echo "restored=no"
}

click() { xdotool mousemove --window "$W" "$1" "$2" click 1; }
keys() { xdotool key --window "$W" "$@"; }

# logins: how many sign-ins the stand-in service has answered so far.
logins() { cat "$T/standin.err" 2>/dev/null | grep -c 'POST /api/auth/login 200'; }
more_logins() { [ "$(logins)" -gt "$1" ]; }

# sign_in: once the page says the sign-in form is painted and free for input, the remembered account's form is
# filled; the password field, then Return, again when a loaded machine dropped the keys. Only a sign-in answered
# after this call counts: a run may open a second window on the same service, and the first window's answer must
# not stand for one that never went. Prints signed_in=.
sign_in() {
  local n signed x before
  # Keys sent before the form is up are lost, and each lost try costs its wait.
  wait_for 180 logged '\[Login\] Sign-in form shown' || echo "sign_in_form=no"
  # A first start's data migration covers the window while it runs (the keys land on the cover), then the cover
  # fades out in a fifth of a second.
  if logged 'emitted gateway:migration-started'; then
    wait_for 300 logged 'emitted gateway:migration-done' || echo "migration_done=no"
    sleep 0.5
  fi
  xdotool windowactivate --sync "$W" 2>/dev/null
  xdotool windowfocus --sync "$W" 2>/dev/null
  n=0
  signed=no
  before=$(logins)
  # The password field, under the middle of the window whatever its width.
  x=$(($(xwininfo -id "$W" | sed -n 's/.*Width: //p') / 2))
  while [ $n -lt 4 ] && [ $signed = no ]; do
    click "$x" 395
    keys Return
    wait_for 20 more_logins "$before" && signed=yes
    n=$((n + 1))
  done
  echo "signed_in=$signed"
}

# open_signed_in: the window from the remembered account, signed in (prints window=, restored=, signed_in=).
open_signed_in() {
  start_window || give_up "no window"
  account_restored
  sign_in
}

# screen NAME XSHOT-OPTION...: SHOTS/NAME.png, taken once the window shows what the options ask for (at once
# without any); the last take is saved either way, for a reader. True when it showed it; the take's time in
# milliseconds on standard output.
screen() {
  local name=$1
  shift
  "$XSHOT" "${SHOTS:-$T}/$name.png" --window "$W" "$@"
}

# shot NAME XSHOT-OPTION...: a picture for the report: screen, printing shot_NAME=PATH when the window showed what
# the options ask for.
shot() {
  screen "$@" >/dev/null && echo "shot_$1=${SHOTS:-$T}/$1.png"
}

# shot_and_narrow NAME XSHOT-OPTION...: shot NAME, then the window made 800 × 600 and shot NAME-800 with the
# same options.
shot_and_narrow() {
  local name=$1
  shot "$@"
  shift
  xdotool windowsize "$W" 800 600
  sleep 3
  shot "$name-800" "$@"
}

# await WHAT HOW...: before an act (a click, keys, typing) that needs a screen: waits until the window is ready
# for it, and gives the run up with WHAT when it never is. HOW is
#   log TEXT [SECS]              the page logged TEXT (within SECS, default 180)
#   served TEXT [SECS]           the stand-in service answered TEXT
#   screen NAME XSHOT-OPTION...  the window shows what the options ask for (an xshot box where no line is logged)
await() {
  local what=$1 how=$2
  shift 2
  case $how in
    log) wait_for "${2:-180}" logged "$1" ;;
    served) wait_for "${2:-180}" served "$1" ;;
    screen) screen "$@" >/dev/null ;;
    *) echo "await: no such wait: $how" >&2 && false ;;
  esac || give_up "$what"
}
