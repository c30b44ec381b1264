#!/bin/sh
# Builds the pages for the page tests into OUT (type check and bundle), unless OUT was built from the inputs as
# they are: running one page-test file again should not wait for the same bundle twice. With BUILT and its
# STAMP (the build's own bundle of the same inputs and settings, and the stamp its rule touches once it is
# made), a bundle that is newer than every input is copied instead of made a second time.
#   build_pages.sh WEB_DIR OUT [BUILT STAMP]
set -eu
WEB=$1 OUT=$2 BUILT=${3:-} BUILT_STAMP=${4:-}
stamp=$OUT.stamp
inputs="$WEB/src $WEB/public $WEB/index.html $WEB/package.json $WEB/package-lock.json $WEB/tsconfig.json"
inputs="$inputs $(ls "$WEB"/vite.config.*) $WEB/bundledPackages.ts"
# current STAMP: STAMP exists and no input is newer. Directories count too: a file added or removed changes its
# folder's time.
current() {
  # shellcheck disable=SC2086 # the input list splits on purpose
  [ -f "$1" ] && [ -z "$(find $inputs -newer "$1" -print -quit)" ]
}
if current "$stamp" && [ -d "$OUT" ]; then
  echo "pages in $OUT are up to date"
  exit 0
fi
rm -f "$stamp"
# Taken before the build: an input changed while it runs is newer than the stamp, so the next run builds again.
began=$(mktemp "$OUT.began.XXXXXX")
trap 'rm -f "$began"' EXIT
if [ -n "$BUILT" ] && current "$BUILT_STAMP" && [ -f "$BUILT/index.html" ]; then
  rm -rf "$OUT"
  cp -R "$BUILT" "$OUT"
  echo "pages copied from $BUILT"
else
  cd "$WEB"
  npm run --silent build -- --outDir "$OUT" --emptyOutDir --logLevel warn
fi
mv "$began" "$stamp"
