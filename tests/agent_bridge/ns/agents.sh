# Local agents through the headless driver against the stand-in gateway: registration, workspace
# files and skills, deletion. Inside a private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash agents.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
printf '{"gateway":{"auth":{"mode":"token","token":"t1"}}}' > "$HOME/.openclaw/openclaw.json"
. "$SRC/tests/support/ns/session.sh"

OC=$HOME/.openclaw
RULE='Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64'
n=100
# call CMD ARGS_JSON: one request with the next id; what ask prints goes to $out.
call() {
  n=$((n + 1))
  out=$(ask $n "{\"id\":$n,\"cmd\":\"$1\",\"args\":$2}")
}
answered() {  # answered OUTPUT ANSWER: the last request's answer line
  expect "$1" "{\"id\":$n,$2}"
}
# A driver that never connects: one command, one answer line (its exit status says whether it failed).
unconnected() { (cd "$W/app" && ./ulmaro-cmd "$1" "$2" 2>> "$W/unconnected.err") || true; }
# The methods of every request frame the stand-in received, in order.
request_methods() {
  journal_lines 'if (rec.kind !== "ws-in") return;
    try { const f = JSON.parse(rec.raw); if (f.type === "req") return f.method; } catch {}'
}
# Waits for a request nobody waits an answer for.
await_frame() {  # await_frame METHOD PARAMS
  for _ in $(seq 100); do
    grep -qxF -- "$2" <<< "$(frames "$1")" && return 0
    sleep 0.1
  done
  fail "no $1 request $2 in: $(frames "$1")"
}

out=$(ask 1 '{"id":1,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":1,"ok":true,"value":"connected"}'

# ---- Registration: trimmed id, the two files from their templates, the two requests in order; the
# identity the gateway rewrites while creating the agent is ours again afterwards.
out=$(ask 2 '{"id":2,"cmd":"register_openclaw_agent","args":{"agentId":"  Bot-01 ","agentName":"测试","identityContent":"# 身份\n"}}')
expect "$out" '{"id":2,"ok":true,"value":"Bot-01"}'
cmp "$OC/workspace/Bot-01/AGENTS.md" "$SRC/tests/agent_bridge/golden/AGENTS.md" || fail "AGENTS.md"
cmp "$OC/workspace/Bot-01/SOUL.md" "$SRC/tests/agent_bridge/golden/SOUL.md" || fail "SOUL.md"
[ "$(cat "$OC/workspace/Bot-01/IDENTITY.md")" = '# 身份' ] || fail "IDENTITY.md"
expect "$(frames agents.create)" "{\"name\":\"Bot-01\",\"workspace\":\"$OC/workspace/Bot-01\"}"
[ "$(frames agents.create | wc -l)" = 1 ] || fail "creates: $(frames agents.create)"
[ "$(frames agents.files.set)" = '{"agentId":"Bot-01","content":"# 身份\n","name":"IDENTITY.md"}' ] ||
  fail "identity request: $(frames agents.files.set)"
[ "$(request_methods | grep '^"agents\.' | tr '\n' ' ')" = '"agents.create" "agents.files.set" ' ] ||
  fail "request order: $(request_methods)"
logged "register_openclaw_agent: Bot-01 done (via RPC only, no config file write)"

# ---- The id rule: refused before anything is made; 64 characters pass.
for id in _bot -bot bot.1 机器人 $(printf 'a%.0s' {1..65}); do
  call register_openclaw_agent "{\"agentId\":\"$id\",\"agentName\":\"x\",\"identityContent\":\"x\"}"
  answered "$out" "\"ok\":false,\"error\":\"$RULE\""
done
[ "$(ls "$OC/workspace")" = Bot-01 ] || fail "workspace after refusals: $(ls "$OC/workspace")"
a64=$(printf 'a%.0s' {1..64})
call register_openclaw_agent "{\"agentId\":\"$a64\",\"agentName\":\"x\",\"identityContent\":\"x\"}"
answered "$out" "\"ok\":true,\"value\":\"$a64\""

# ---- How the gateway's answer to the creation is judged.
judge() {  # judge CONTROL ID ANSWER
  printf '%s' "$1" > "$CONTROL"
  call register_openclaw_agent "{\"agentId\":\"$2\",\"agentName\":\"x\",\"identityContent\":\"x\"}"
  answered "$out" "$3"
}
judge '{"methods":{"agents.create":{"ok":false,"error":{"code":"UNAVAILABLE","message":"x applied-restart-required"}}}}' \
  j1 '"ok":true,"value":"j1"'
logged "register_openclaw_agent: j1 saved, applied on next gateway start (applied-restart-required)"
# The gateway does not know j1 yet and refuses its identity: it goes into the workspace instead.
logged "register_openclaw_agent: identity of j1 written to its workspace"
[ "$(cat "$OC/workspace/j1/IDENTITY.md")" = x ] || fail "j1 identity"
judge '{"methods":{"agents.create":{"ok":false,"error":{"code":"UNAVAILABLE","message":"busy"}}}}' \
  j2 '"ok":false,"error":"创建机器人失败（Gateway 返回 UNAVAILABLE）：busy"'
judge '{"methods":{"agents.create":{"frame":{"ok":false}}}}' \
  j3 '"ok":false,"error":"创建机器人失败（Gateway 返回 ）：unknown error"'
judge '{"methods":{"agents.create":{"frame":{"ok":"true"}}}}' \
  j4 '"ok":false,"error":"创建机器人失败（Gateway 返回 ）：unknown error"'
judge '{"methods":{"agents.files.set":{"ok":false}}}' j5 '"ok":true,"value":"j5"'
printf '{}' > "$CONTROL"

out=$(unconnected register_openclaw_agent '{"agentId":"lone","agentName":"x","identityContent":"i"}')
expect "$out" '{"ok":false,"error":"Gateway 未连接，无法创建机器人。请先连接 Gateway 再试。"}'
[ -f "$OC/workspace/lone/IDENTITY.md" ] || fail "files of the unconnected registration"

# ---- Workspace files: local first, a queued request when that cannot be done.
call read_openclaw_agent_file '{"agentId":"b1","fileType":"memory"}'
answered "$out" '"ok":true,"value":""'
await_frame agents.files.get '{"agentId":"b1","name":"MEMORY.md"}'

printf 'x' > "$OC/workspace/b2"
call write_openclaw_agent_file '{"agentId":"b2","fileType":"soul","content":"灵魂"}'
answered "$out" '"ok":true,"value":"ok"'
await_frame agents.files.set '{"agentId":"b2","content":"灵魂","name":"SOUL.md"}'

call write_openclaw_agent_file '{"agentId":"b1","fileType":"memory","content":"记住"}'
answered "$out" '"ok":true,"value":"ok"'
call read_openclaw_agent_file '{"agentId":"b1","fileType":"memory"}'
answered "$out" '"ok":true,"value":"记住"'

out=$(unconnected read_openclaw_agent_file '{"agentId":"b9","fileType":"memory"}')
expect "$out" '{"ok":false,"error":"无法读取 agent 文件 MEMORY.md：本地文件不存在且 Gateway 未连接"}'
call write_openclaw_agent_file '{"agentId":"b1","fileType":"Soul","content":"x"}'
answered "$out" '"ok":false,"error":"Unknown file type: Soul"'

# ---- Skills: one folder per name, nothing outside the agent's workspace.
call write_openclaw_agent_skill '{"agentId":"b1","skillName":"../../x","content":"x"}'
answered "$out" '"ok":false,"error":"无效的 skill 名称: ../../x"'
[ -z "$(find "$HOME" -name SKILL.md)" ] || fail "skill written: $(find "$HOME" -name SKILL.md)"
call write_openclaw_agent_skill '{"agentId":"../b1","skillName":"k","content":"x"}'
answered "$out" "\"ok\":false,\"error\":\"$RULE\""
for content in 第一版 第二版; do
  call write_openclaw_agent_skill "{\"agentId\":\"b1\",\"skillName\":\"知识库-01\",\"content\":\"$content\"}"
  answered "$out" '"ok":true,"value":"ok"'
done
[ "$(cat "$OC/workspace/b1/skills/知识库-01/SKILL.md")" = 第二版 ] || fail "skill content"

# ---- Deletion: only bound agents, the gateway first, then the two folders.
mkdir -p "$HOME/.ulmaro"
printf '%s' '{"MyBot":{"bot_id":"100001008"},"Spare":{"bot_id":"   "},"../../victim":{"bot_id":"1"},"Busy":{"bot_id":"2"}}' \
  > "$HOME/.ulmaro/bot-identity.json"
for id in MyBot Spare Busy; do
  mkdir -p "$OC/workspace/$id" "$OC/agents/$id/agent"
  printf 'i' > "$OC/workspace/$id/IDENTITY.md"
done
mkdir -p "$HOME/keep" "$HOME/victim"
printf 'k' > "$HOME/keep/file"
printf 'v' > "$HOME/victim/x"
ln -s "$HOME/keep" "$OC/workspace/MyBot/out"

call delete_openclaw_agent '{"agentId":" MyBot "}'
answered "$out" '"ok":true,"value":"deleted"'
[ ! -e "$OC/workspace/MyBot" ] && [ ! -e "$OC/agents/MyBot" ] || fail "MyBot folders left"
[ -f "$HOME/keep/file" ] || fail "the link's target was removed"
[ "$(frames agents.delete)" = '{"agentId":"MyBot"}' ] || fail "delete request: $(frames agents.delete)"
logged "delete_openclaw_agent: cleaned 2 leftover dir(s))"

call delete_openclaw_agent '{"agentId":"Spare"}'
answered "$out" '"ok":false,"error":"「Spare」不是乌玛罗机器人，不能从乌玛罗客户端删除 OpenClaw 账号。\n如需删除请在 OpenClaw 里操作。"'
[ -f "$OC/workspace/Spare/IDENTITY.md" ] && [ -d "$OC/agents/Spare/agent" ] || fail "Spare folders removed"
call delete_openclaw_agent '{"agentId":"../../victim"}'
answered "$out" "\"ok\":false,\"error\":\"$RULE\""
[ -f "$HOME/victim/x" ] || fail "victim removed"
[ "$(frames agents.delete | wc -l)" = 1 ] || fail "refusals reached the gateway: $(frames agents.delete)"

# A folder that cannot be removed (a mount point inside it) is only logged.
mkdir -p "$OC/workspace/Busy/m"
mount -t tmpfs tmpfs "$OC/workspace/Busy/m"
call delete_openclaw_agent '{"agentId":"Busy"}'
answered "$out" '"ok":true,"value":"deleted"'
logged "delete_openclaw_agent: remove $OC/workspace/Busy failed: "
logged "delete_openclaw_agent: cleaned 1 leftover dir(s))"
[ ! -e "$OC/agents/Busy" ] || fail "agents/Busy left"
umount "$OC/workspace/Busy/m"

exec {DRIVER[1]}>&-
echo ok
