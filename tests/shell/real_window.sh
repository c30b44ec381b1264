#!/bin/sh
# Drives the real application under Xvfb with a session bus, inside the private namespaces the
# caller made (start-up clean-ups stop processes). Prints key=value lines for the test to check.
#   real_window.sh ULMARO XCLOSE TMPDIR
set -u
ULMARO=$1 XCLOSE=$2 T=$3
ip link set lo up 2>/dev/null
export HOME=$T/home XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME"
export WINDOW_STEPS="$(cd "$(dirname "$0")" && pwd)/window_steps.sh"

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XCLOSE=$2 T=$3
. "$WINDOW_STEPS"
map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: //p'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
bus_name_of() {
  for n in $(gdbus call --session --dest org.freedesktop.DBus --object-path / \
      --method org.freedesktop.DBus.ListNames | tr -d "(),[]'"); do
    case $n in :*) ;; *) continue ;; esac
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path / \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | sed 's/.*uint32 \([0-9]*\).*/\1/')
    [ "$pid" = "$1" ] && gdbus introspect --session --dest "$n" --object-path /org/ayatana/NotificationItem/main_tray/Menu \
      >/dev/null 2>&1 && { echo "$n"; return 0; }
  done; return 1; }
menu=/org/ayatana/NotificationItem/main_tray/Menu
click_quit() {
  layout=$(gdbus call --session --dest "$1" --object-path $menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(echo "$layout" | grep -o "([0-9]*, {[^)]*'label': <'退出'>" | head -1 | sed 's/^(\([0-9]*\),.*/\1/')
  echo "menu_labels=$(echo "$layout" | grep -o "'label': <'[^']*'>" | sed "s/'label': <'\([^']*\)'>/\1/" | tr '\n' ',')"
  gdbus call --session --dest "$1" --object-path $menu --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null
}

"$ULMARO" >"$T/first.out" 2>"$T/first.err" &
P=$!
W=
wait_for 180 window_found || { echo "mapped=no"; say_where_window_is; kill $P; exit 0; }
echo "geometry=$(xwininfo -id "$W" | sed -n 's/.*-geometry //p')"
echo "mapped=$(map_state "$W")"
echo "decorated=$(xprop -id "$W" _MOTIF_WM_HINTS | tr -d ' ')"
echo "wm_class=$(xprop -id "$W" WM_CLASS | sed 's/^[^=]*= //')"

# Descriptors: every one above 2 close-on-exec (O_CLOEXEC = 02000000). Libraries make some for an
# instant (WebKit's socket pair while it starts one of its processes, before handing it over), so a
# descriptor counts only when it stays open without the flag across three looks half a second apart.
open_without_cloexec() {
  for f in /proc/$P/fdinfo/*; do
    fd=${f##*/}; [ "$fd" -le 2 ] && continue
    flags=$(sed -n 's/^flags:\t*//p' "$f")
    [ -n "$flags" ] || continue  # closed while we looked
    target=$(readlink /proc/$P/fd/$fd) || continue
    # WebKit's shared-memory descriptors for its own web process are its, not ours, and children
    # we start get descriptors 0-2 only in any case.
    case $target in /memfd:WebKitSharedMemory*) continue ;; esac
    [ $(( 0$flags & 02000000 )) -eq 0 ] && echo "$fd->$target"
  done | sort; }
sleep 1
open_without_cloexec > "$T/fds.1"; sleep 0.5
open_without_cloexec > "$T/fds.2"; sleep 0.5
open_without_cloexec > "$T/fds.3"
bad=$(comm -12 "$T/fds.1" "$T/fds.2" | comm -12 - "$T/fds.3" | tr '\n' ' ')
bad=${bad% }
echo "not_cloexec=${bad}"
for l in /proc/$P/fd/*; do
  case $(readlink "$l") in */ulmaro.lock) echo "lock_flags=$(sed -n 's/^flags:\t*//p' /proc/$P/fdinfo/${l##*/})" ;; esac
done

# Close through the window manager's request: hidden, still running.
"$XCLOSE" "$W"
wait_for 180 is_unmapped "$W"
echo "after_close=$(map_state "$W")"
kill -0 $P 2>/dev/null && echo "alive_after_close=yes" || echo "alive_after_close=no"

# A second start reveals the window and ends at once, silently.
"$ULMARO" >"$T/second.out" 2>"$T/second.err"
echo "second_status=$?"
echo "second_output_bytes=$(cat "$T/second.out" "$T/second.err" | wc -c)"
wait_for 180 is_viewable "$W"
echo "after_second=$(map_state "$W")"
wait_for 180 grep -q '主窗口已亮出' "$T/first.out" "$T/first.err"
echo "signal_left=$(ls "$HOME/.ulmaro/ulmaro-show-window" 2>/dev/null | wc -l)"
echo "lock_pid=$(cat "$HOME/.ulmaro/ulmaro.lock" | tr -d '\n') first_pid=$P"

# The tray menu's quit item, clicked over D-Bus.
wait_for 180 bus_name_of $P
N=$(bus_name_of $P)
click_quit "$N"
wait $P
echo "quit_status=$?"

# The lock went with the process: a third start becomes the running instance.
"$ULMARO" >"$T/third.out" 2>"$T/third.err" &
P3=$!
wait_for 180 bus_name_of $P3 && echo "third_runs=yes" || echo "third_runs=no"
click_quit "$(bus_name_of $P3)" >/dev/null
wait $P3
echo "third_status=$?"
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1600x1000 sh ${SHX:-} "$T/inner.sh" "$ULMARO" "$XCLOSE" "$T" 2>"$T/xvfb.err"
echo "log_first<<"
cat "$T/first.out" "$T/first.err" | grep -v dbus-daemon
echo ">>"
