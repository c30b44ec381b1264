#!/usr/bin/env bash
# check-make.sh SOURCE_DIR WORK: the package's documents build in a fresh folder configured with Unix
# Makefiles, the generator scripts/package and a Debian build use. Make builds each folder's targets
# apart, so a rule that reads a file another folder's target makes, without depending on that target,
# fails there ("No rule to make target"), where Ninja's one graph copes. The documents' target alone
# is asked for: nothing else would build the pages first. The sources are copied to WORK (the pages'
# bundle is written into the source tree's web/dist, which the calling build's tests read), with this
# tree's page dependencies; nothing is compiled.
set -euo pipefail
SRC=$1 W=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -d "$SRC/web/node_modules" ] || fail "$SRC/web/node_modules is missing: run scripts/setup"

rm -rf "$W"
mkdir -p "$W/src"
# A build folder inside the checkout is left out whatever its name, this check's own included.
excludes=(--exclude=./.git --exclude='./build*' --exclude=node_modules --exclude=./web/dist)
case "$W" in "$SRC"/*)
  inside=${W#"$SRC"/}
  excludes+=(--exclude="./${inside%%/*}")
  ;;
esac
tar -C "$SRC" "${excludes[@]}" -cf - . | tar -C "$W/src" -xf -
# The page dependencies as hard links (a copy where WORK lies on another file system): a link to the
# folder would have the pages' build name their packages by the checkout's path. The tools' caches stay
# behind, so that nothing the copy's build writes reaches a file of the checkout's.
nm=$W/src/web/node_modules
cp -al "$SRC/web/node_modules" "$nm" 2> /dev/null || { rm -rf "$nm" && cp -a "$SRC/web/node_modules" "$nm"; }
rm -rf "$nm/.vite" "$nm/.vite-temp" "$nm/.cache"

cmake -S "$W/src" -B "$W/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DULMARO_BENCHMARKS=OFF > "$W/configure.log" 2>&1 || fail "configure: $(tail -20 "$W/configure.log")"
cmake --build "$W/build" --target ulmaro_docs -j2 > "$W/build.log" 2>&1 ||
  fail "the documents do not build with Make: $(grep -m5 -B2 -A2 'Error\|No rule' "$W/build.log")"
copyright=$W/build/packaging/copyright
[ -s "$copyright" ] || fail "no copyright file written"
# The pages' package list was read: their framework is named.
grep -q '^Files: web/node_modules/react/\*$' "$copyright" || fail "the copyright names none of the pages' packages"
for doc in changelog.gz ulmaro.1.gz ulmaro-cmd.1.gz; do
  [ -s "$W/build/packaging/$doc" ] || fail "not built: packaging/$doc"
done
rm -rf "$W"
echo ok
