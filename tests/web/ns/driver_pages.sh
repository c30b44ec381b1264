# Page tests backed by the native driver, inside a private pid + network + mount namespace (port 18789,
# the gateway start's sweeps and every process here are the test's own):
#   unshare --pid --net --fork --mount-proc --kill-child bash driver_pages.sh WORK ULMARO_CMD SOURCE_DIR WEB_DIST
set -euo pipefail
W=$1 CMD=$2 SRC=$3 DIST=$4
. "$SRC/tests/support/ns/driver_env.sh"

# The harness starts the driver beside the stand-in runtime, and checks that this body is process 1.
export ULMARO_CMD=$W/app/ulmaro-cmd ULMARO_WEB_DIST=$DIST ULMARO_NS_BODY=${BASH_SOURCE[0]}
cd "$SRC/web"
# One file at a time: every file's driver starts its gateway on the one port.
node --test --test-concurrency=1 e2e/*.driver.test.mjs e2e/road-*.test.mjs
echo ok
