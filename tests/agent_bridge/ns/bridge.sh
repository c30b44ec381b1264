# The browser-extension package through the headless driver: install, registration with the
# stand-in gateway's command line, the bridge process and the start-up repair of its module link.
# Inside a private pid + network + mount namespace (bridges started here die with it):
#   unshare --pid --net --fork --mount-proc --kill-child bash bridge.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" --chrome-package 1.2.3 > /dev/null
printf '{"gateway":{"auth":{"mode":"token","token":"t1"}},"mcp_servers":{"corvel-chrome":{"command":"x"}},"mcp":{"servers":{"corvel-chrome":{"command":"y"}}}}' \
  > "$HOME/.openclaw/openclaw.json"
cp "$HOME/.openclaw/openclaw.json" "$W/openclaw.before"
. "$SRC/tests/support/ns/session.sh"

P=$HOME/.ulmaro/skills/ulmaro-chrome
R=$W/app/runtime
BRIDGE=$HOME/.ulmaro/chrome-bridge/bridge.json
n=100
call() {  # call CMD ARGS_JSON: the answer line of one request with the next id in $out
  n=$((n + 1))
  out=$(ask $n "{\"id\":$n,\"cmd\":\"$1\",\"args\":$2}")
}
answered() { expect "$out" "{\"id\":$n,$1}"; }
recorded_pid() { node -e 'try { console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).pid) } catch {}' "$BRIDGE"; }
# Whether pid $1 runs the installed bridge program (not just any live process a record names).
is_bridge() { grep -qxF "$P/src/cli.js" <<< "$(tr '\0' '\n' < "/proc/$1/cmdline" 2> /dev/null)"; }
# Waits until bridge.json names a live bridge other than $1; prints its pid. A bad record that
# happens to name some other live process is not taken for the new bridge's own record, which
# would otherwise land later, over the next record written by the test.
await_new_bridge() {
  local p
  for _ in $(seq 200); do
    p=$(recorded_pid)
    if [ -n "$p" ] && [ "$p" != "${1:-}" ] && is_bridge "$p"; then
      echo "$p"
      return 0
    fi
    sleep 0.1
  done
  fail "no new bridge recorded (before: ${1:-none}, file: $(cat "$BRIDGE" 2> /dev/null))"
}

# ---- Bridge before any install: nothing to start.
call ensure_corvel_chrome_bridge '{}'
answered '"ok":true,"value":{"ok":true,"reason":"not-installed","started":false}'

# ---- Install: the copy list, the template, the link, the legacy folder.
mkdir -p "$HOME/.ulmaro/skills/corvel-chrome"
call install_corvel_chrome '{}'
answered "\"ok\":true,\"value\":{\"dir\":\"$P\",\"extensionDir\":\"$P/extension\",\"ok\":true,\"updated\":true,\"version\":\"1.2.3\"}"
cmp "$P/package.json" "$SRC/tests/agent_bridge/golden/package.json" || fail "package.json"
[ "$(readlink "$P/node_modules")" = "$R/openclaw/node_modules" ] || fail "link: $(readlink "$P/node_modules")"
[ ! -e "$P/extension/outside" ] && [ ! -L "$P/extension/outside" ] || fail "link out of the extension copied"
[ ! -e "$P/EXTRA.txt" ] || fail "EXTRA.txt copied"
[ ! -e "$HOME/.ulmaro/skills/corvel-chrome" ] || fail "legacy folder kept"
mv "$R/ulmaro-chrome" "$R/x"
mkdir -p "$HOME/.ulmaro/skills/corvel-chrome"
call install_corvel_chrome '{"force":true}'
answered "\"ok\":false,\"error\":\"安装包里没有乌玛罗浏览器控件：$R/ulmaro-chrome\""
[ -d "$HOME/.ulmaro/skills/corvel-chrome" ] || fail "legacy folder removed without a source package"
mv "$R/x" "$R/ulmaro-chrome"

# ---- Registration: legacy names out (one backup), the entry, the environment, the skip.
call register_corvel_chrome_mcp '{}'
answered "\"ok\":true,\"value\":{\"alreadyRegistered\":false,\"command\":\"$R/node/bin/node\",\"name\":\"ulmaro-chrome\",\"ok\":true,\"script\":\"$R/ulmaro-chrome/src/cli.js\"}"
cmp "$HOME/.openclaw/openclaw.json.bak-legacy-chrome" "$W/openclaw.before" || fail "legacy backup"
node -e '
  const d = JSON.parse(require("fs").readFileSync(process.argv[1]));
  if ("corvel-chrome" in d.mcp_servers || "corvel-chrome" in d.mcp.servers) process.exit(1);' \
  "$HOME/.openclaw/openclaw.json" || fail "legacy entries kept: $(cat "$HOME/.openclaw/openclaw.json")"
[ "$(grep -c 'cleanup_legacy_chrome_mcp: 已移除旧 MCP 注册' "$W/driver.err")" = 1 ] || fail "legacy log lines"
calls=$(cli_calls)
[ "$(wc -l <<< "$calls")" = 1 ] || fail "launcher runs: $calls"
expect "$calls" "\"argv\":[\"mcp\",\"set\",\"ulmaro-chrome\",\"{\\\"args\\\":[\\\"$P/src/cli.js\\\",\\\"mcp\\\",\\\"--client\\\",\\\"openclaw\\\"],\\\"command\\\":\\\"$R/node/bin/node\\\"}\"]"
expect "$calls" "\"PATH\":\"$R/bin:/usr/bin:/usr/local/bin:"
call register_corvel_chrome_mcp '{"probe":true}'
answered "\"ok\":true,\"value\":{\"args\":[\"$P/src/cli.js\",\"mcp\",\"--client\",\"openclaw\"],\"changed\":false,\"command\":\"$R/node/bin/node\",\"name\":\"ulmaro-chrome\",\"ok\":true,\"skipped\":true}"
[ "$(cli_calls | wc -l)" = 1 ] || fail "launcher ran for an equal entry"
node -e '
  const fs = require("fs"), f = process.argv[1], d = JSON.parse(fs.readFileSync(f));
  d.mcp.servers["ulmaro-chrome"].args.reverse();
  fs.writeFileSync(f, JSON.stringify(d));' "$HOME/.openclaw/openclaw.json"
echo '{"mcpSet":{"exit":3,"stderr":"boom"}}' > "$CONTROL"
call register_corvel_chrome_mcp '{}'
answered '"ok":false,"error":"openclaw mcp set 失败（exit status: 3）：boom"'
echo '{}' > "$CONTROL"

# ---- Bridge: start, keep, replace; it holds none of the driver's descriptors.
call ensure_corvel_chrome_bridge '{}'
answered "\"ok\":true,\"value\":{\"dir\":\"$P\",\"ok\":true,\"started\":true}"
pid=$(await_new_bridge)
is_bridge "$pid" || fail "bridge cmdline: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
fds=$(ls -l "/proc/$pid/fd")
if grep -q 'corvel\.log' <<< "$fds"; then fail "bridge holds a log file: $fds"; fi
driver_pid=$DRIVER_PID
for s in $(ls -l "/proc/$driver_pid/fd" | grep -o 'socket:\[[0-9]*\]'); do
  if grep -qF "$s" <<< "$fds"; then fail "bridge holds the driver's $s"; fi
done
call ensure_corvel_chrome_bridge '{}'
answered "\"ok\":true,\"value\":{\"ok\":true,\"pid\":$pid,\"reason\":\"already-running\",\"started\":false}"

bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" --chrome-package 1.2.4 > /dev/null
call install_corvel_chrome '{}'
expect "$out" '"version":"1.2.4"'
call ensure_corvel_chrome_bridge '{}'
expect "$out" '"started":true'
logged "桥版本 1.2.3 != 1.2.4，换代中（pid $pid）"
new=$(await_new_bridge "$pid")
for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2> /dev/null; then fail "old bridge $pid still runs"; fi

# ---- A stubborn bridge: ten checks (about 2 s), then a second bridge beside it.
touch "$HOME/.ulmaro/chrome-bridge/ignore-term"
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" --chrome-package 1.2.5 > /dev/null
call install_corvel_chrome '{}'
t0=$(date +%s%N)
call ensure_corvel_chrome_bridge '{}'
t1=$(date +%s%N)
expect "$out" '"started":true'
ms=$(((t1 - t0) / 1000000))
[ "$ms" -ge 1900 ] || fail "replacement of a stubborn bridge took only ${ms} ms"
third=$(await_new_bridge "$new")
kill -0 "$new" && kill -0 "$third" || fail "stubborn $new and new $third should both run"
rm "$HOME/.ulmaro/chrome-bridge/ignore-term"

# ---- A foreign record: never signalled, a new bridge starts. The second names a process whose
# argument lies inside the package but which is no bridge (a reader of its README, a node running
# another script of it).
sleep 600 &
foreign=$!
tail -f "$P/README.md" > /dev/null &
reader=$!
"$R/node/bin/node" -e 'setTimeout(() => {}, 600000)' "$P/src/cli.js" &
other_node=$!
last=
for f in $foreign $reader $other_node; do
  echo "{\"pid\":$f,\"version\":\"1.2.5\"}" > "$BRIDGE"
  call ensure_corvel_chrome_bridge '{}'
  expect "$out" '"started":true'
  logged "ensure_corvel_chrome_bridge: pid $f 不是本桥进程，按过期记录处理"
  last=$(await_new_bridge "$f")
done
kill -0 "$foreign" && kill -0 "$reader" && kill -0 "$other_node" || fail "a foreign process was signalled"
# Records that are no record at all: a fresh start each time, nothing signalled. Each new bridge
# writes its own record, which is awaited before the next bad one goes in.
for rec in '{"pid":-1}' '{"pid":1.5}' "{\"pid\":\"$foreign\"}" '{"pid":4294967296}' 'not json'; do
  echo "$rec" > "$BRIDGE"
  call ensure_corvel_chrome_bridge '{}'
  expect "$out" '"started":true'
  last=$(await_new_bridge "$last")
done
kill -0 "$foreign" || fail "foreign process $foreign was signalled"

# ---- Start-up repair: a dangling link is rebuilt; a real folder stays.
ln -sfn /nonexistent "$P/node_modules"
(cd "$W/app" && ./ulmaro-cmd --startup get_app_version > /dev/null 2>> "$W/startup.err")
[ "$(readlink "$P/node_modules")" = "$R/openclaw/node_modules" ] || fail "link not rebuilt: $(readlink "$P/node_modules")"
grep -qF "fix_chrome_node_modules_link: 软链失效（$P/node_modules → /nonexistent），重建" "$W/startup.err" ||
  fail "repair not logged: $(cat "$W/startup.err")"
rm "$P/node_modules"
mkdir "$P/node_modules"
(cd "$W/app" && ./ulmaro-cmd --startup get_app_version > /dev/null 2>> "$W/startup.err")
[ -d "$P/node_modules" ] && [ ! -L "$P/node_modules" ] || fail "real module folder replaced"
echo ok
