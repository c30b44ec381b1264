# A registration caught by a gateway restart, through the headless driver against the stand-in
# gateway, which restarts ("shutdown", close 1012) on a request when told to. The test links up
# again as the page would. Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash registration_restart.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
printf '{"gateway":{"auth":{"mode":"token","token":"t1"}}}' > "$HOME/.openclaw/openclaw.json"
. "$SRC/tests/support/ns/session.sh"
OC=$HOME/.openclaw

# The driver answers commands as they end, so a registration can wait while others are asked.
# seen: every line read since the last `fresh`.
seen=""
fresh() { seen=""; }
line_with() {  # line_with TEXT: reads until a line holds TEXT (or one already read did)
  local line
  grep -qF -- "$1" <<< "$seen" && return 0
  while IFS= read -r -t 60 line <&"${DRIVER[0]}"; do
    echo "$line" >> "$W/transcript"
    seen+=$line$'\n'
    case $line in *"$1"*) return 0 ;; esac
  done
  fail "no line with $1 in: $seen"
}
send() { echo "$1" >&"${DRIVER[1]}"; }
n=100
register() {  # register ID: sent, not awaited; its request number is $reg
  n=$((n + 1)) reg=$n
  send "{\"id\":$reg,\"cmd\":\"register_openclaw_agent\",\"args\":{\"agentId\":\"$1\",\"agentName\":\"x\",\"identityContent\":\"身份 $1\"}}"
}
lines_with() {  # lines_with TEXT N: reads until N lines read since the last `fresh` hold TEXT
  local line
  while [ "$(grep -cF -- "$1" <<< "$seen" || true)" -lt "$2" ]; do
    IFS= read -r -t 60 line <&"${DRIVER[0]}" || fail "not $2 lines with $1 in: $seen"
    echo "$line" >> "$W/transcript"
    seen+=$line$'\n'
  done
}
# reconnect [N]: once the N-th drop since the last `fresh` is heard (the first when not given), links
# up again as the page would. Counting the drops keeps one that comes before the last link's answer.
reconnect() {
  lines_with '{"event":"gateway:disconnected","payload":null}' "${1:-1}"
  n=$((n + 1))
  send "{\"id\":$n,\"cmd\":\"connect_gateway\",\"args\":{}}"
  line_with "{\"id\":$n,\"ok\":true,\"value\":\"connected\"}"
}
answer() { line_with "{\"id\":$reg,$1}"; }
# log_line TEXT: reads the driver's log as it grows until a line holds TEXT. The driver writes each
# line whole as it logs it; the reading stays in the shell (no process a look). The log is opened at
# the first look, once the driver has answered (its shell makes the file as it starts).
LOG=""
# A pipe nobody writes to: a read of it with a time limit is the pause between two looks.
exec {PAUSE}<> <(:)
log_part=""
log_line() {
  local line deadline=$((SECONDS + 60))
  [ -n "$LOG" ] || exec {LOG}< "$W/driver.err"
  while [ "$SECONDS" -lt "$deadline" ]; do
    while IFS= read -r line <&"$LOG"; do
      line=$log_part$line log_part=""
      case $line in *"$1"*) return 0 ;; esac
    done
    # A line still being written stays for the next read.
    log_part+=$line
    read -r -t 0.05 -u "$PAUSE" || true
  done
  fail "not logged within 60 s: $1"
}
creates() { frames agents.create | grep -c "\"name\":\"$1\"" || true; }
lists() { frames agents.list | wc -l; }
restart_on_create() { printf '{"methods":{"agents.create":{"restart":%s}}}' "$1" > "$CONTROL"; }

send '{"id":1,"cmd":"connect_gateway","args":{}}'
line_with '{"id":1,"ok":true,"value":"connected"}'

# ---- The link is already down when the registration starts: it waits for the next one, then
# creates the agent once.
fresh
curl -s -X POST -d '{"code":1012,"reason":"service restart"}' http://127.0.0.1:18789/__standin/close > /dev/null
line_with '{"event":"gateway:disconnected","payload":null}'
register r0
# Only once the registration waits does the link come back: a registration whose thread starts after
# the next link is made finds a link and has nothing to wait for.
log_line "register_openclaw_agent: gateway link down, waiting for it to come back"
if IFS= read -r -t 1 early <&"${DRIVER[0]}"; then fail "answered without a link: $early"; fi
reconnect
answer '"ok":true,"value":"r0"'
[ "$(creates r0)" = 1 ] || fail "creates of r0: $(frames agents.create)"

# ---- The gateway restarts as the request arrives and never acts on it: no sign of the agent in its
# list, so the creation goes out once more on the new link, and the identity after it.
fresh
lists_before=$(lists)
restart_on_create '{"when":"before"}'
register r1
reconnect
answer '"ok":true,"value":"r1"'
[ "$(creates r1)" = 2 ] || fail "creates of r1: $(frames agents.create)"
[ $(($(lists) - lists_before)) = 1 ] || fail "lists for r1: $(lists) after $lists_before"
grep -qF '{"agentId":"r1","content":"身份 r1","name":"IDENTITY.md"}' <<< "$(frames agents.files.set)" ||
  fail "identity of r1: $(frames agents.files.set)"
logged "register_openclaw_agent: sending agents.create for r1 again"

# ---- It acts on the request, then restarts before answering: the list shows the agent, which is
# not created twice.
fresh
restart_on_create '{"when":"after"}'
register r2
reconnect
answer '"ok":true,"value":"r2"'
[ "$(creates r2)" = 1 ] || fail "creates of r2: $(frames agents.create)"
logged "register_openclaw_agent: r2 was created before the link dropped"

# ---- A restart storm: it acts on the request and restarts before answering, then restarts again
# as the list is asked on the new link: the list is asked once more on the link after, shows the
# agent, and the registration succeeds without a second creation.
fresh
printf '{"methods":{"agents.create":{"restart":{"when":"after","case":"s1"}},"agents.list":{"restart":{"when":"before","case":"s1"}}}}' > "$CONTROL"
lists_before=$(lists)
register s1
reconnect 1
reconnect 2
answer '"ok":true,"value":"s1"'
[ "$(creates s1)" = 1 ] || fail "creates of s1: $(frames agents.create)"
[ $(($(lists) - lists_before)) = 2 ] || fail "lists for s1: $(lists) after $lists_before"
grep -qF '{"agentId":"s1","content":"身份 s1","name":"IDENTITY.md"}' <<< "$(frames agents.files.set)" ||
  fail "identity of s1: $(frames agents.files.set)"
logged "register_openclaw_agent: s1 was created before the link dropped"

# ---- Each ask of the list cut off as well: nobody can tell whether the agent arrived, and the
# answer says so rather than a failure.
fresh
printf '{"methods":{"agents.create":{"restart":{"when":"after","case":"s2"}},"agents.list":{"restart":{"when":"before","times":2,"case":"s2"}}}}' > "$CONTROL"
register s2
reconnect 1
reconnect 2
reconnect 3
answer '"ok":false,"error":"无法确认机器人是否已创建（RPC）：RPC channel closed"'
[ "$(creates s2)" = 1 ] || fail "creates of s2: $(frames agents.create)"
logged "register_openclaw_agent: whether s2 was created is unknown: RPC channel closed"

# ---- A refusal is the answer, never tried again: r2 exists.
fresh
printf '{}' > "$CONTROL"
register r2
answer '"ok":false,"error":"创建机器人失败（Gateway 返回 INVALID_REQUEST）：agent \"r2\" already exists"'
[ "$(creates r2)" = 2 ] || fail "creates of r2 after its refusal: $(frames agents.create)"

# ---- Cut off twice: the second failure is the answer, with no third creation.
fresh
restart_on_create '{"when":"before","times":2}'
register r3
reconnect 1
reconnect 2
answer '"ok":false,"error":"创建机器人失败（RPC）：RPC channel closed"'
[ "$(creates r3)" = 2 ] || fail "creates of r3: $(frames agents.create)"
[ ! -e "$W/app/runtime/openclaw/state.json" ] || ! grep -q '"r3"' "$W/app/runtime/openclaw/state.json" ||
  fail "r3 was created"

# ---- A disconnect on purpose ends the wait for the link at once: the request went out, and with no
# link to ask the list on, whether it arrived is unknown.
fresh
restart_on_create '{"when":"before","case":"disconnect"}'
register r4
line_with '{"event":"gateway:disconnected","payload":null}'
send '{"id":90,"cmd":"disconnect_gateway"}'
answer '"ok":false,"error":"无法确认机器人是否已创建（RPC）：RPC channel closed"'
[ "$(creates r4)" = 1 ] || fail "creates of r4: $(frames agents.create)"

exec {DRIVER[1]}>&-
echo ok
