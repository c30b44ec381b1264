# The command contract check inside a private pid + network + mount namespace, with the stand-in gateway
# runtime beside a copy of the driver and recording stubs for the elevation and desktop tools:
#   unshare --pid --net --fork --mount-proc --kill-child bash contract.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
for tool in pkexec sudo xdg-open dpkg rpm; do
  printf '#!/bin/sh\necho "$0 $*" >> "%s/stub-calls.log"\nexit 1\n' "$W" > "$W/stubs/$tool"
  chmod +x "$W/stubs/$tool"
done
cd "$W"
node "$SRC/tests/web/contract.mjs" "$W/app/ulmaro-cmd" "$SRC/web/src"
