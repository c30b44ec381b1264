# Sourced by namespace test bodies that drive ulmaro-cmd against the real gateway (the pinned
# runtime of scripts/runtime). Expects W (work folder), CMD (ulmaro-cmd), SRC (source tree) and
# RUNTIME (the runtime's cache folder, filled outside the namespace: there is no network inside).
# Inside a private pid + network + mount namespace it brings up loopback, hides the system unit
# folders, stubs npm and systemctl, gives the gateway a throw-away HOME, its own TMPDIR and a
# private /tmp (it logs into /tmp/openclaw; the body's arguments stay reachable there), makes
# $W/app/runtime from the cache with a copy of the driver beside it, and starts the model stand-in
# (tests/support/ns/model_standin.py). Then, for the body:
#   MODEL_URL          the stand-in's OpenAI-compatible address (…/v1)
#   model_mode MODE    how the stand-in answers from now on: ok, error, hang
#   model_posts        the chat requests the stand-in received, one JSON a line
#   gateway_pids       the processes running the runtime's node (the gateway and its helpers)
#   stop_gateway       ends them (SIGTERM, then SIGKILL after 10 s) and waits for the port to close
#   listening          the addresses listening on the gateway's port, one a line
#   gateway_log        the gateway's own log lines (its output and /tmp/openclaw)
#   node_js CODE ARGS  runs CODE on the runtime's node (e.g. node:sqlite on an agent database)
# Source tests/support/ns/session.sh afterwards for ask/expect/logged (ASK_TIMEOUT: seconds a
# request may stay unanswered; the first start runs the gateway's doctor).
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$$" = 1 ] || fail "not the first process of a private pid namespace"
[ -x "$RUNTIME/bin/openclaw" ] || fail "no runtime in $RUNTIME (scripts/runtime fills it)"
ip link set lo up
# Hard links into the cache where it lies on the same file system (before /tmp below becomes a
# mount of its own: no link crosses one), else a copy. The gateway writes nothing into its package
# folder; first_start.sh checks that it stays so.
mkdir -p "$W/app"
if ! cp -al "$RUNTIME" "$W/app/runtime" 2> /dev/null; then
  rm -rf "$W/app/runtime"
  cp -a "$RUNTIME" "$W/app/runtime"
fi
# The gateway refuses a plugin whose files are hard links: the plugins are always a copy. So are
# its bundled plugins (openclaw/dist/extensions): it records their files' change times when it
# starts and refuses to come up when they moved before it is ready, and a hard link made or removed
# anywhere (another test's runtime from the same cache) moves the change time of every name of it.
for d in plugins openclaw/dist/extensions; do
  if [ -d "$RUNTIME/$d" ]; then
    rm -rf "${W:?}/app/runtime/$d"
    cp -a "$RUNTIME/$d" "$W/app/runtime/$d"
  fi
done
cp "$CMD" "$W/app/"
# The gateway logs into /tmp/openclaw whatever TMPDIR says: this namespace gets a /tmp of its own,
# the body's folders and files (its arguments) kept at their paths.
. "$SRC/tests/support/ns/private_tmp.sh"
private_tmp "$@"
# Kept for a look after a failure: the namespace's /tmp goes with it.
trap 'cp -r /tmp/openclaw "$W/tmp-openclaw" 2> /dev/null || true' EXIT
for d in /etc/systemd/system /lib/systemd/system; do
  [ -d "$d" ] && mount -t tmpfs tmpfs "$d"
done
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR OPENCLAW_HOME OPENCLAW_STANDIN_DIR OPENCLAW_STATE_DIR
unset OPENCLAW_CONFIG_PATH
export HOME=$W/home TMPDIR=$W/tmp NO_COLOR=1
export XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/home/.config XDG_DATA_HOME=$W/home/.local/share
mkdir -p "$HOME/.openclaw" "$TMPDIR" "$W/stubs" "$W/app"
for tool in npm systemctl; do
  printf '#!/bin/sh\nexit 0\n' > "$W/stubs/$tool"
  chmod +x "$W/stubs/$tool"
done
export PATH=$W/stubs:$PATH
GATEWAY_NODE=$W/app/runtime/node/bin/node
GATEWAY_PORT=18789

MODEL_MODE=$W/model.mode
MODEL_JOURNAL=$W/model.jsonl
python3 "$SRC/tests/support/ns/model_standin.py" --journal "$MODEL_JOURNAL" --mode "$MODEL_MODE" \
  > "$W/model.port" 2> "$W/model.err" &
model_port=
# The file is made by the background job itself, which a loaded machine may not have run yet.
for _ in $(seq 600); do
  model_port=$(head -1 "$W/model.port" 2> /dev/null || true)
  [ -n "$model_port" ] && break
  sleep 0.05
done
[ -n "$model_port" ] || fail "the model stand-in did not start: $(cat "$W/model.err")"
MODEL_URL=http://127.0.0.1:$model_port/v1
model_mode() { printf '%s\n' "$1" > "$MODEL_MODE"; }
model_posts() { grep '"method": "POST"' "$MODEL_JOURNAL" || true; }

gateway_pids() {
  local p
  # The shell's own test of one file (device and inode), no readlink for each process: the callers poll this.
  # Only this namespace's processes are seen, and none of them runs the cache's node by another name.
  for p in /proc/[0-9]*; do
    [ "$p/exe" -ef "$GATEWAY_NODE" ] && echo "${p#/proc/}"
  done
  return 0
}
listening() {
  ss -Hltn "sport = :$GATEWAY_PORT" | awk '{print $4}' | sort -u
}
stop_gateway() {
  local pids
  pids=$(gateway_pids)
  [ -n "$pids" ] || return 0
  # Every process here is this test's own: the namespace is private.
  kill -TERM $pids 2> /dev/null || true
  for _ in $(seq 100); do
    [ -z "$(gateway_pids)" ] && break
    sleep 0.1
  done
  pids=$(gateway_pids)
  [ -z "$pids" ] || kill -KILL $pids 2> /dev/null || true
  for _ in $(seq 100); do
    [ -z "$(gateway_pids)" ] && [ -z "$(listening)" ] && return 0
    sleep 0.1
  done
  fail "the gateway did not stop: $(gateway_pids)"
}
gateway_log() {
  cat "$HOME/.ulmaro/logs/gateway.log" 2> /dev/null || true
  find /tmp/openclaw "$TMPDIR/openclaw" -type f -name '*.log' -exec cat {} + 2> /dev/null || true
}
node_js() {
  local code=$1
  shift
  "$GATEWAY_NODE" -e "$code" "$@"
}
# window_on_this_home [STANDIN ARG...]: the real window's settings (tests/shell/signed_home.sh) over this
# gateway home, which keeps HOME and the gateway's state; the window (ULMARO) beside the driver, a folder for
# the pictures and the stand-in community service with the account remembered. Sets T and BASE.
window_on_this_home() {
  T=$W
  local kept=$HOME
  . "$SRC/tests/shell/signed_home.sh"
  export HOME=$kept
  unset OPENCLAW_HOME
  export WINDOW_STEPS=$SRC/tests/shell/window_steps.sh
  rm -rf "$T/gw"
  cp "$ULMARO" "$W/app/ulmaro"
  mkdir -p "$W/shots"
  start_standin "$@"
  [ -n "$BASE" ] || fail "the community stand-in did not start: $(cat "$T/standin.err")"
  remember_account
}
