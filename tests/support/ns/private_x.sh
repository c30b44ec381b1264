#!/usr/bin/env bash
# private_x.sh PROGRAM ARG...: PROGRAM inside the mount and network namespaces the caller made, with a /tmp of
# its own (private_tmp.sh) and loopback up. An X server under /tmp keeps its lock file and socket there, and
# picks its display by the lock files it finds (xvfb_session.sh): with the machine's /tmp, the windows of two
# tests (or of two checkouts' test runs) could take one display number, and a server could find the other's
# lock or socket. Every argument, HOME and the XDG data and cache folders that lie under /tmp stay reachable
# at their paths.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up 2> /dev/null
. "$(dirname "$(realpath "$0")")/private_tmp.sh"
private_tmp "$@" ${HOME:+"$HOME"} ${XDG_DATA_HOME:+"$XDG_DATA_HOME"} ${XDG_CACHE_HOME:+"$XDG_CACHE_HOME"}
# PROGRAM becomes the namespace's first process, as the namespace bodies expect.
exec "$@"
