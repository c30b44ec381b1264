#!/usr/bin/env bash
# private_tmp_check.sh SOURCE_DIR: the private /tmp of the namespace bodies (private_tmp.sh) keeps a
# checkout, its build, the work folder, a file and the current folder that lie under /tmp reachable
# at their paths, shows nothing else of the machine's /tmp, keeps what is written to /tmp/openclaw
# inside, and lets what is written into the work folder out. Exits 77 (skipped) where private
# namespaces are not permitted.
set -euo pipefail
SRC=$1
self=$(realpath "$0")
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${ULMARO_PRIVATE_TMP_INSIDE:-}" != 1 ]; then
  unshare --pid --net --fork --mount-proc --kill-child true 2> /dev/null ||
    { echo "private pid and network namespaces are not permitted here"; exit 77; }
  # Under /tmp itself whatever TMPDIR says: that is the case to show.
  T=$(mktemp -d /tmp/ulmaro-private-tmp-XXXXXX)
  F=$(mktemp /tmp/ulmaro-private-tmp-file-XXXXXX)
  # The current folder of its own: a test program runs in its build folder, given to no body.
  D=$(mktemp -d /tmp/ulmaro-private-tmp-cwd-XXXXXX)
  trap 'rm -rf "$T" "$F" "$D"' EXIT
  mkdir -p "$T/checkout/build" "$T/work" "$D/build/tests"
  echo source > "$T/checkout/file"
  echo file > "$F"
  (cd "$D/build/tests" &&
    ULMARO_PRIVATE_TMP_INSIDE=1 unshare --pid --net --fork --mount-proc --kill-child \
      bash "$self" "$SRC" "$T" "$F") || fail "inside the namespace"
  [ "$(cat "$T/work/out" 2> /dev/null)" = written ] || fail "what the body wrote into its work folder is lost"
  [ ! -e "/tmp/openclaw/${T##*/}" ] || fail "what the body wrote into /tmp/openclaw reached the machine's /tmp"
  echo ok
  exit 0
fi

T=$2 F=$3
start=$PWD
. "$SRC/tests/support/ns/private_tmp.sh"
# A first folder named openclaw would be the gateway's own: refused before anything is mounted.
if (private_tmp /tmp/openclaw/checkout 2> /dev/null); then fail "kept /tmp/openclaw"; fi
private_tmp "$T/work" "$T/checkout/build/ulmaro-cmd" "$T/checkout" "$F"
expected=$(printf '%s\n' "${T#/tmp/}" "${F#/tmp/}" "$(cut -d/ -f3 <<< "$start")" | sort)
[ "$(ls -A /tmp | sort)" = "$expected" ] || fail "/tmp holds: $(ls -A /tmp)"
[ "$(cat "$T/checkout/file")" = source ] || fail "the checkout is gone"
[ "$(cat "$F")" = file ] || fail "the file is gone"
# Programs that read the current folder's path and change into it (Python, sudo) find it.
cd "$start" || fail "the current folder is gone"
[ -d "$T/checkout/build" ] || fail "the build is gone"
mkdir /tmp/openclaw
touch "/tmp/openclaw/${T##*/}"
echo written > "$T/work/out"
