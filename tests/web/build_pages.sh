#!/bin/sh
# Builds the pages for the page tests into OUT (type check and bundle), unless OUT was built from the inputs as
# they are: running one page-test file again should not wait for the same bundle twice.
#   build_pages.sh WEB_DIR OUT
set -eu
WEB=$1 OUT=$2
stamp=$OUT.stamp
inputs="$WEB/src $WEB/public $WEB/index.html $WEB/package.json $WEB/package-lock.json $WEB/tsconfig.json"
inputs="$inputs $(ls "$WEB"/vite.config.*)"
# Directories count too: a file added or removed changes its folder's time.
# shellcheck disable=SC2086 # the input list splits on purpose
if [ -f "$stamp" ] && [ -d "$OUT" ] && [ -z "$(find $inputs -newer "$stamp" -print -quit)" ]; then
  echo "pages in $OUT are up to date"
  exit 0
fi
rm -f "$stamp"
# Taken before the build: an input changed while it runs is newer than the stamp, so the next run builds again.
began=$(mktemp "$OUT.began.XXXXXX")
trap 'rm -f "$began"' EXIT
cd "$WEB"
npm run --silent build -- --outDir "$OUT" --emptyOutDir --logLevel warn
mv "$began" "$stamp"
