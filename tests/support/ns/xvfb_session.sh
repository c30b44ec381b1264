#!/usr/bin/env bash
# xvfb_session.sh WIDTHxHEIGHT PROGRAM ARG...: PROGRAM on an X server of its own (Xvfb, one 24-bit screen of
# that size) with a session bus (dbus-run-session); ends with PROGRAM's exit status and takes the server down.
# The server's own lines go to standard error. Every real-window script starts its display here, from inside
# the private /tmp and network of tests/support/ns/private_x.sh (or its own private_tmp and network).
#
# The server is started so that a window run cannot lose its display:
# - -noreset: by default Xvfb resets (closes every connection, frees its resources, rereads its authority file,
#   compiles its keymap again) whenever its last client leaves. A window script's first look for the window
#   (xwininfo) connects and leaves before the application has opened the display; an application whose
#   connection the server had just taken when that look left is closed with the reset, and GTK reports no
#   display.
# - -displayfd: the server writes its display number once it accepts connections, and this script waits for
#   that line; xvfb-run instead waits for a signal it can miss under load, and sends the server's output to
#   /dev/null.
# - a keymap folder of its own (below).
set -u
fail() { echo "xvfb_session: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: xvfb_session.sh WIDTHxHEIGHT PROGRAM ARG..."
case $1 in [0-9]*x[0-9]*) ;; *) fail "not a screen size: $1" ;; esac
size=$1
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-session.XXXXXX") || fail "no folder for the server's files"
xvfb=
end() {
  [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null; }
  rm -rf "$dir"
}
trap end EXIT
trap 'exit 143' TERM INT HUP

# The authority file holds one cookie; the server reads every cookie in it, a client looks one up by display
# number, so the entry for the server's number is added once that number is known.
cookie=$(mcookie) || fail "no cookie"
: > "$dir/auth" && xauth -q -f "$dir/auth" add :0 . "$cookie" || fail "cannot write the authority file"
mkfifo "$dir/ready" || fail "no pipe for the display number"
# The server compiles its keymap into /var/lib/xkb/server-NUMBER.xkm, reads it and deletes it. That folder is
# the machine's, not the namespace's, and every test's server has the same number in its own /tmp: beside
# another server starting, the file is gone or half written when it reads it and the server ends ("Failed to
# compile keymap"). The server gets a folder of its own in a mount namespace of its own.
unshare --mount --propagation private sh -c \
  '[ ! -d /var/lib/xkb ] || mount -t tmpfs -o size=4m tmpfs /var/lib/xkb || exit 1; exec Xvfb "$@"' Xvfb \
  -displayfd 3 -noreset -nolisten tcp -auth "$dir/auth" -screen 0 "${size}x24" 3> "$dir/ready" >&2 &
xvfb=$!
# A server that ends before it is ready closes the pipe unwritten: the read ends at once with nothing.
display=
read -r -t 120 -n 16 display < "$dir/ready"
case $display in
  [0-9] | [0-9][0-9] | [0-9][0-9][0-9]) ;;
  *) fail "Xvfb did not start (display number read: '$display')" ;;
esac
[ "$display" = 0 ] || xauth -q -f "$dir/auth" add ":$display" . "$cookie" || fail "cannot write the authority file"

DISPLAY=:$display XAUTHORITY=$dir/auth dbus-run-session -- "$@"
status=$?
exit "$status"
