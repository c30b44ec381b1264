#!/usr/bin/env bash
# Runs the driver-backed page tests in a private namespace of their own; exit 77 (skipped) where such
# namespaces are not permitted.
#   driver_pages.sh ULMARO_CMD SOURCE_DIR WEB_DIST
set -uo pipefail
CMD=$1 SRC=$2 DIST=$3
ns=(/usr/bin/unshare --pid --net --fork --mount-proc --kill-child)
if ! "${ns[@]}" /bin/true 2> /dev/null; then
  echo "skipped: private pid and network namespaces are not permitted here"
  exit 77
fi
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
"${ns[@]}" /bin/bash "$SRC/tests/web/ns/driver_pages.sh" "$W" "$CMD" "$SRC" "$DIST"
