# Sourced by every body that runs inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash BODY WORK PROBE ULMARO_CMD SOURCE_DIR
# Loopback up, system unit folders behind empty tmpfs, recording npm and systemctl first on PATH,
# a temporary HOME and no session bus. Anything left running dies with the namespace.
set -euo pipefail
W=$1 PROBE=$2 CMD=$3 SRC=$4
. "$SRC/tests/support/ns/private.sh"
export HOME=$W/home
mkdir -p "$HOME" "$W/stubs"
for tool in npm systemctl; do
  cat > "$W/stubs/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >> "$W/tools.log"
[ "$tool \$*" = "npm root -g" ] && [ -f "$W/npm-root" ] && cat "$W/npm-root"
exit 0
STUB
  chmod +x "$W/stubs/$tool"
done
export PATH=$W/stubs:$PATH

# Waits until something accepts on 127.0.0.1:18789.
wait_port() {
  for _ in $(seq 400); do
    (: > /dev/tcp/127.0.0.1/18789) 2>/dev/null && return 0
    sleep 0.05
  done
  fail "nothing listens on 18789"
}
# True once the process is gone or a zombie.
gone() {
  local s
  s=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$s" = Z ]
}
wait_gone() {
  for _ in $(seq 200); do gone "$1" && return 0; sleep 0.05; done
  fail "process $1 ($2) still alive"
}
starts() { grep -c '"kind":"start"' "$1" 2>/dev/null || true; }
# A runtime folder around the stand-in gateway with the probe and the driver beside it; arguments
# go to make-runtime.sh (--version, --node, --record-node).
make_app() {
  bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" "$@"
  cp "$PROBE" "$CMD" "$W/app/"
  JOURNAL=$W/app/runtime/openclaw/journal.jsonl
}
