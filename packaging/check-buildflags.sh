#!/usr/bin/env bash
# check-buildflags.sh SOURCE_DIR WORK [LAUNCHER [GENERATOR]]: the programs the package ships compile without a
# warning under the flags a packager builds with (dpkg-buildflags with every hardening feature, as
# scripts/package sets them, _FORTIFY_SOURCE among them) in a Release build, with warnings made
# errors. The pages are not built: the placeholder page stands in for them, and the code is the same.
# WORK is kept, so a later run compiles only what changed; LAUNCHER (e.g. ccache) lets a compiler
# cache serve a fresh WORK; GENERATOR is the calling build's (a WORK made with another one starts again).
set -euo pipefail
SRC=$1 W=$2 LAUNCHER=${3:-} GENERATOR=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-buildflags > /dev/null || { echo "dpkg-buildflags is not installed"; exit 77; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# From the checkout, as scripts/package asks (the flags map the current folder's path away).
eval "$(cd "$SRC" && dpkg-buildflags --export=sh)"
case "$CPPFLAGS $CXXFLAGS" in *_FORTIFY_SOURCE*) ;; *) fail "dpkg-buildflags gives no _FORTIFY_SOURCE: $CPPFLAGS $CXXFLAGS" ;; esac
# Debug information changes no warning and costs a good part of the compile time.
CFLAGS=$(echo " $CFLAGS " | sed 's/ -g / /g') CXXFLAGS=$(echo " $CXXFLAGS " | sed 's/ -g / /g')
launch=()
[ -z "$LAUNCHER" ] || launch=(-DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER" -DCMAKE_C_COMPILER_LAUNCHER="$LAUNCHER")
if [ -n "$GENERATOR" ]; then
  launch+=(-G "$GENERATOR")
  if [ -f "$W/CMakeCache.txt" ] && ! grep -qxF "CMAKE_GENERATOR:INTERNAL=$GENERATOR" "$W/CMakeCache.txt"; then
    rm -rf "$W"
  fi
fi
mkdir -p "$W"
cmake -S "$SRC" -B "$W" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DULMARO_BENCHMARKS=OFF -DULMARO_WERROR=ON \
  -DULMARO_WEB_DIST="$SRC/src/shell/placeholder" "${launch[@]}" \
  -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  > "$W/configure.log" 2>&1 || fail "configure: $(tail -20 "$W/configure.log")"
# A warning outside our own code (no -Werror there) fails the check too.
cmake --build "$W" --target ulmaro ulmaro-cmd -j3 > "$W/build.log" 2>&1 || fail "build: $(grep -B2 -A8 'error' "$W/build.log" | sed -n 1,60p)"
warnings=$(grep -i 'warning:' "$W/build.log" || true)
[ -z "$warnings" ] || fail "warnings under the packager's flags:
$warnings"
echo ok
