#!/usr/bin/env bash
# check-reproducible.sh SOURCE_DIR WORK: packs the last commit twice, from two clones at paths of
# different lengths, with scripts/package each time (the runtime from two caches), and compares both
# packages byte for byte (diffoscope, where installed, says where they differ). Heavy: two Release
# builds and two packings of the runtime, at the same time (CMAKE_BUILD_PARALLEL_LEVEL in the
# environment sets each build's jobs). Run it without a compiler cache: a cache could hand both
# clones the same objects and hide the very difference looked for.
set -euo pipefail
SRC=$1 W=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$W"
mkdir -p "$W"
W=$(cd "$W" && pwd)
one=$W/a/ulmaro
two=$W/second-clone/somewhere/else/ulmaro-source
# Both at once: half the time, and neither packing can lean on what the other left behind.
pack() {
  local start
  start=$(date +%s)
  "$1/scripts/package" > "$1.log" 2>&1 || { echo "scripts/package in $1: $(tail -30 "$1.log")"; return 1; }
  echo "packed in $1: $(($(date +%s) - start)) s" >&2
}
for c in "$one" "$two"; do git clone -q "$SRC" "$c"; done
# The second packing takes the runtime from a cache of its own: a copy of the first's in which one
# folder once held many more entries (as a cache filled by another npm run may), so the same files
# lie in folders of other sizes on disk.
cached=$("$one/scripts/runtime") || fail "scripts/runtime"
mkdir -p "$W/cache/ulmaro"
cp -a "$cached" "$W/cache/ulmaro/"
grown=$W/cache/ulmaro/$(basename "$cached")/openclaw
for i in $(seq 500); do : > "$grown/.grown-$i-$(printf '%0100d' 0)"; done
rm -f "$grown"/.grown-*
pack "$one" & p1=$!
XDG_CACHE_HOME=$W/cache pack "$two" & p2=$!
wait "$p1" || fail "the first packing"
wait "$p2" || fail "the second packing"
n=0
for deb in "$one"/build-package/*.deb; do
  name=$(basename "$deb")
  other=$two/build-package/$name
  [ -f "$other" ] || fail "the second packing has no $name: $(ls "$two/build-package"/*.deb)"
  if ! cmp -s "$deb" "$other"; then
    command -v diffoscope > /dev/null && { diffoscope "$deb" "$other" || true; } | sed -n 1,100p >&2
    fail "$name differs between the two packings"
  fi
  n=$((n + 1))
done
[ "$n" = 2 ] || fail "expected two packages, found $n"
rm -rf "$W"
echo ok
