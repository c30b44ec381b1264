#!/usr/bin/env bash
# Runs the pages' command contract check in a private namespace of its own (the commands it calls may
# start the gateway, sweep its port or ask for elevation); exit 77 (skipped) where such namespaces are
# not permitted.
#   contract.sh ULMARO_CMD SOURCE_DIR
set -uo pipefail
CMD=$1 SRC=$2
ns=(/usr/bin/unshare --pid --net --fork --mount-proc --kill-child)
if ! "${ns[@]}" /bin/true 2> /dev/null; then
  echo "skipped: private pid and network namespaces are not permitted here"
  exit 77
fi
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
"${ns[@]}" /bin/bash "$SRC/tests/web/ns/contract.sh" "$W" "$CMD" "$SRC"
