#!/usr/bin/env bash
# check-lintian.sh WHAT WORK: packs one of the packages into WORK and runs lintian on it; any error or
# warning fails (what lintian still says is information only, each tag named in the README).
#   check-lintian.sh ulmaro BUILD_DIR WORK   ulmaro, by the build's own CPack configuration
#   check-lintian.sh runtime SOURCE_DIR WORK ulmaro-runtime, packed as scripts/package packs it from
#                                            scripts/runtime's folder (heavy: minutes of xz, and
#                                            lintian reads its 880 MB for a long while)
# Exits 77 (skipped) where lintian is not installed.
set -euo pipefail
WHAT=$1 FROM=$2 W=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian > /dev/null || { echo "lintian is not installed"; exit 77; }
rm -rf "$W"
mkdir -p "$W"
case $WHAT in
  ulmaro)
    cpack -G DEB --config "$FROM/CPackConfig.cmake" -B "$W" > "$W/cpack.log" 2>&1 || fail "cpack: $(cat "$W/cpack.log")"
    ;;
  runtime)
    rt=$("$FROM/scripts/runtime") || fail "scripts/runtime"
    "$FROM/packaging/runtime-package/build-deb.sh" "$rt" "$W" > /dev/null || fail "the runtime package"
    ;;
  *) fail "check-lintian.sh ulmaro|runtime FROM WORK" ;;
esac
debs=("$W"/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $W: $(ls "$W")"
# lintian complains on stderr when run as root; its tags come on stdout.
rc=0
lintian --tag-display-limit 0 "${debs[0]}" > "$W/lintian.out" 2> "$W/lintian.err" || rc=$?
bad=$(grep '^[EW]: ' "$W/lintian.out" || true)
[ -z "$bad" ] || fail "lintian on $(basename "${debs[0]}"):
$bad"
# Without errors or warnings lintian exits 0; anything else is lintian itself failing.
[ "$rc" = 0 ] || fail "lintian exited $rc: $(tail -20 "$W/lintian.err")"
grep '^[IP]: ' "$W/lintian.out" | awk '{print $1, $3}' | sort | uniq -c || true
rm -rf "$W"
echo ok
