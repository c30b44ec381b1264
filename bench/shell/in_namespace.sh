#!/bin/sh
# Runs one program of bench-shell's real-start rounds as the first process of the private pid, network
# and mount namespaces bench-shell made, where the application's start-up clean-ups (which stop
# processes) and its gateway start are harmless: loopback up, the system's unit folders hidden, npm and
# systemctl stubbed, a stand-in gateway runtime with the program copied beside it (where the application
# finds its runtime), a session bus. Prints READY once all that is done, and starts the program when a
# line arrives on standard input, so that bench-shell's clock starts with the program, not with this.
#   in_namespace.sh PROGRAM SOURCE_DIR WORK_DIR
set -eu
PROGRAM=$1 SRC=$2 W=$3
ip link set lo up
for d in /etc/systemd/system /lib/systemd/system; do
  [ -d "$d" ] && mount -t tmpfs tmpfs "$d"
done
mkdir -p "$W/stubs"
for tool in npm systemctl; do
  printf '#!/bin/sh\nexit 0\n' > "$W/stubs/$tool"
  chmod +x "$W/stubs/$tool"
done
export PATH=$W/stubs:$PATH
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" > /dev/null
cp "$PROGRAM" "$W/app/"
exec dbus-run-session -- sh -c 'echo READY; read go; exec "$0"' "$W/app/$(basename "$PROGRAM")"
