#!/usr/bin/env bash
# check-offline.sh SOURCE_DIR WORK BUILD_TYPE [LAUNCHER [WERROR [GENERATOR]]]: the build never reaches the
# network. Inside a private network namespace (only a loopback that is down), on a copy of the
# sources without any node_modules folder or build output:
#   1. configuring and asking for the pages stops at once with a message naming scripts/setup;
#   2. with the pages' dependencies in place (this tree's web/node_modules, linked), the shipped
#      targets build: the pages, the application, the driver, the icons and the documents.
# BUILD_TYPE, LAUNCHER (e.g. ccache), WERROR (ON or OFF) and GENERATOR are the calling build's, so that a
# compiler cache serves the compilations the calling build made: the copy's build folder lies where
# the checkout's does (WORK/src/build beside WORK/src/src as SOURCE_DIR/build beside
# SOURCE_DIR/src), and with the cache's base_dir above both (scripts/test sets it to the checkout),
# every compilation of the copy has the command line the checkout's had. Exits 77 (skipped) where
# network namespaces are not permitted.
set -euo pipefail
SRC=$1 W=$2 TYPE=$3 LAUNCHER=${4:-} WERROR=${5:-OFF} GENERATOR=${6:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "${ULMARO_OFFLINE:-}" != 1 ]; then
  unshare --net true 2> /dev/null || { echo "private network namespaces are not permitted here"; exit 77; }
  exec env ULMARO_OFFLINE=1 unshare --net "$0" "$@"
fi
[ -z "$(ip -o addr show up 2> /dev/null | grep -v ' lo ')" ] || fail "not in a private network namespace"
[ -d "$SRC/web/node_modules" ] || fail "$SRC/web/node_modules is missing: run scripts/setup"

rm -rf "$W"
mkdir -p "$W/src"
tar -C "$SRC" --exclude=./.git --exclude='./build*' --exclude=node_modules --exclude=./web/dist -cf - . |
  tar -C "$W/src" -xf -
configure() {  # configure BUILD_DIR
  local launch=()
  [ -z "$LAUNCHER" ] || launch=(-DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER" -DCMAKE_C_COMPILER_LAUNCHER="$LAUNCHER")
  [ -z "$GENERATOR" ] || launch+=(-G "$GENERATOR")
  cmake -S "$W/src" -B "$1" -DCMAKE_BUILD_TYPE="$TYPE" -DBUILD_TESTING=OFF -DULMARO_BENCHMARKS=OFF \
    -DULMARO_WERROR="$WERROR" "${launch[@]}" > "$1.configure.log" 2>&1 ||
    fail "configure: $(tail -20 "$1.configure.log")"
}

# 1. No page dependencies: the pages stop with the way to get them.
configure "$W/bare"
if cmake --build "$W/bare" --target ulmaro_web > "$W/bare.log" 2>&1; then
  fail "the pages built without web/node_modules: $(tail -5 "$W/bare.log")"
fi
grep -q 'web/node_modules is missing: run scripts/setup' "$W/bare.log" || fail "no hint at scripts/setup: $(tail -20 "$W/bare.log")"
grep -qi 'npm ci\|registry' "$W/bare.log" && fail "the build tried to fetch: $(grep -i 'npm ci\|registry' "$W/bare.log")"

# 2. With them: everything the package ships.
ln -s "$SRC/web/node_modules" "$W/src/web/node_modules"
configure "$W/src/build"
cmake --build "$W/src/build" -j3 > "$W/full.log" 2>&1 || fail "offline build: $(tail -30 "$W/full.log")"
for f in ulmaro ulmaro-cmd packaging/changelog.gz packaging/ulmaro-cmd.1.gz gen/hicolor/256x256/apps/ulmaro.png; do
  [ -f "$W/src/build/$f" ] || fail "not built offline: $f"
done
[ -f "$W/src/web/dist/index.html" ] || fail "the pages were not built offline"
rm -rf "$W"
echo ok
