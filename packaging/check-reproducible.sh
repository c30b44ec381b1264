#!/usr/bin/env bash
# check-reproducible.sh SOURCE_DIR WORK: packs the last commit twice, from two clones at paths of
# different lengths, with scripts/package each time, and compares both packages byte for byte
# (diffoscope, where installed, says where they differ). Heavy: two Release builds and two packings
# of the runtime; a compiler cache makes the second build cheap when CMAKE_CXX_COMPILER_LAUNCHER
# (and CMAKE_C_COMPILER_LAUNCHER) name it in the environment, with CCACHE_BASEDIR at or above WORK.
set -euo pipefail
SRC=$1 W=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$W"
mkdir -p "$W"
W=$(cd "$W" && pwd)
one=$W/a/ulmaro
two=$W/second-clone/somewhere/else/ulmaro-source
for c in "$one" "$two"; do
  git clone -q "$SRC" "$c"
  start=$(date +%s)
  "$c/scripts/package" > "$c.log" 2>&1 || fail "scripts/package in $c: $(tail -30 "$c.log")"
  echo "packed in $c: $(($(date +%s) - start)) s" >&2
done
n=0
for deb in "$one"/build-package/*.deb; do
  name=$(basename "$deb")
  other=$two/build-package/$name
  [ -f "$other" ] || fail "the second packing has no $name: $(ls "$two/build-package"/*.deb)"
  if ! cmp -s "$deb" "$other"; then
    command -v diffoscope > /dev/null && diffoscope "$deb" "$other" | head -100 >&2
    fail "$name differs between the two packings"
  fi
  n=$((n + 1))
done
[ "$n" = 2 ] || fail "expected two packages, found $n"
rm -rf "$W"
echo ok
