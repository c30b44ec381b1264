#!/bin/sh
# Runs one program of bench-shell's real-start rounds as the first process of the private pid, network
# and mount namespaces bench-shell made, where the application's start-up clean-ups (which stop
# processes) and its gateway start are harmless: the namespace tests' set-up (loopback, the system's unit
# folders hidden, npm and systemctl stubbed, a stand-in gateway runtime with the program copied beside it,
# where the application finds its runtime; HOME is WORK_DIR/home), then a session bus. Prints READY once
# all that is done, and starts the program when a line arrives on standard input, so that bench-shell's
# clock starts with the program, not with this.
#   in_namespace.sh PROGRAM SOURCE_DIR WORK_DIR
set -eu
PROGRAM=$1 SRC=$2 W=$3 CMD=$1
. "$SRC/tests/support/ns/driver_env.sh"
exec dbus-run-session -- sh -c 'echo READY; read go; exec "$0"' "$W/app/$(basename "$PROGRAM")"
