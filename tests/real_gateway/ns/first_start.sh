# The first start of the real gateway after a provider saved from the wizard's custom entry, in a home as
# a user has it: the migration and the gateway's doctor, the fix-ups it must accept, the connection with
# the right, a wrong and no token, reconnecting, loopback only; then a stop, the migration again over the
# databases the gateway made, from the application's start-up with SHELL unset, and a second start that
# comes up; a third on the file commented by hand, and the file broken by hand named at once, then linked by itself once mended. The user's own shell start-up files, some already running the gateway's completion command,
# stay byte for byte what they were through both starts (the first with SHELL set to bash), and whatever
# else the starts leave in the home lies in the gateway's and our folders, the ones the README's removal
# list names. One home serves both: each first start costs a minute or more on a loaded machine. Inside a
# private pid + network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash first_start.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
ASK_TIMEOUT=300
OC=$HOME/.openclaw
version=$(node_js 'console.log(require(process.argv[1]).version)' "$W/app/runtime/openclaw/package.json")
touch "$W/before-start"

# A home as a user has it: the XDG folders at their defaults, and npm itself answering the start-up's
# question about a separately installed gateway, unless one is installed here (the start-up would then
# remove it from this machine).
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
npm_root=$(HOME=$W/npm-probe npm_config_logs_max=0 PATH=${PATH#"$W/stubs:"} npm root -g 2> /dev/null || true)
if [ -n "$npm_root" ] && [ ! -e "$npm_root/openclaw" ]; then
  rm "$W/stubs/npm"
else
  echo "npm stays a stub here (npm root -g: '$npm_root')" >&2
fi
printf '# my bash start-up\nalias ll="ls -l"\nsource <(openclaw completion --shell bash)\n' > "$HOME/.bashrc"
printf '# my zsh start-up\nsetopt autocd\nsource <(openclaw completion --shell zsh)\n' > "$HOME/.zshrc"
printf '# my profile\n' > "$HOME/.profile"
mkdir -p "$W/originals"
cp -a "$HOME/.bashrc" "$HOME/.zshrc" "$HOME/.profile" "$W/originals/"
listing() { (cd "$HOME" && find . -mindepth 1 | sort); }
listing > "$W/home.before"

# The wizard's custom entry sends the typed model as {id, name} only.
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$OC/openclaw.json"
# The driver, and the gateway it starts, with SHELL set to bash.
export SHELL=/bin/bash
. "$SRC/tests/support/ns/session.sh"
out=$(ask 1 "{\"id\":1,\"cmd\":\"configure_ai_provider\",\"args\":{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}}")
expect "$out" '{"id":1,"ok":true,"value":"ok"}'

started=$(date +%s)
out=$(ask 2 '{"id":2,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"event":"gateway:migration-started","payload":{"version":"'"$version"'"}}'
expect "$out" '{"event":"gateway:migration-done","payload":{"detail":"","ok":true,"version":"'"$version"'"}}'
expect "$out" '{"id":2,"ok":true,"value":"connected"}'
echo "first start with the doctor: $(($(date +%s) - started)) s" >&2
[ "$(cat "$HOME/.ulmaro/doctor_$version")" = "$version" ] || fail "no doctor marker"

# The fix-ups the gateway accepted: loopback only, its chat-completions endpoint on.
[ "$(listening | tr '\n' ' ')" = '127.0.0.1:18789 [::1]:18789 ' ] || fail "listening on: $(listening)"
node_js '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const m = c.models.providers.custom.models[0];
  if (c.gateway.bind !== "loopback") throw new Error("bind " + c.gateway.bind);
  if (c.gateway.http.endpoints.chatCompletions.enabled !== true) throw new Error("chat completions off");
  if (m.contextWindow !== undefined && !(m.contextWindow > 0)) throw new Error("contextWindow " + m.contextWindow);
' "$OC/openclaw.json" || fail "configuration after the start: $(cat "$OC/openclaw.json")"

out=$(ask 3 '{"id":3,"cmd":"get_connection_state"}')
expect "$out" '"value":"Authenticated"'
out=$(ask 4 '{"id":4,"cmd":"list_agents"}')
expect "$out" '"id":4,"ok":true'
expect "$out" '"main"'

# The OpenAI-compatible endpoint answers with the token (through an agent run on the model).
out=$(ask 5 '{"id":5,"cmd":"chat_with_agent","args":{"agentId":"main","message":"ping-7"}}')
expect "$out" '"id":5,"ok":true'
expect "$out" 'stand-in reply: '
expect "$(model_posts)" 'ping-7'

# Reconnect.
out=$(ask 6 '{"id":6,"cmd":"disconnect_gateway"}')
started=$(date +%s%N)
out=$(ask 7 '{"id":7,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":7,"ok":true,"value":"connected"}'
echo "reconnect: $((($(date +%s%N) - started) / 1000000)) ms" >&2

# A wrong token and no token: refused, and the answer says so.
other() {  # other HOME_DIR CMD ARGS: a one-shot driver beside the same runtime
  (cd "$W/app" && HOME=$1 ./ulmaro-cmd "$2" "$3" 2>> "$W/other.err") || true
}
mkdir -p "$W/wrong/.openclaw" "$W/none/.openclaw"
printf '{"gateway":{"auth":{"mode":"token","token":"not-the-token"}}}' > "$W/wrong/.openclaw/openclaw.json"
out=$(other "$W/wrong" connect_gateway '{}')
expect "$out" '"ok":false'
expect "$out" 'Gateway token 不匹配'
# Without a token the gateway asks for a device identity; the answer says what is missing, its words kept.
printf '{}' > "$W/none/.openclaw/openclaw.json"
out=$(other "$W/none" connect_gateway '{}')
expect "$out" '"ok":false'
expect "$out" '缺少 Gateway token：openclaw.json 中没有 gateway.auth.token'
expect "$out" '（Gateway：device identity required）'
out=$(ask 8 '{"id":8,"cmd":"get_connection_state"}')
expect "$out" '"value":"Authenticated"'

# A stop, then the migration again over the databases the gateway made (a new version's first
# start, or a start after a failed one), with a model limit written as 0 by an older build: the
# gateway comes up, and the agent database keeps the schema the gateway made.
db=$OC/agents/main/agent/openclaw-agent.sqlite
[ -f "$db" ] || fail "no agent database after the first start"
columns() {
  node_js 'const {DatabaseSync} = require("node:sqlite"); const d = new DatabaseSync(process.argv[1]);
    console.log(d.prepare("PRAGMA table_info(session_pending_inputs)").all().map(c => c.name).join(","));' "$db"
}
before=$(columns)
out=$(ask 9 '{"id":9,"cmd":"disconnect_gateway"}')
stop_gateway
node_js '
  const fs = require("fs");
  const c = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  c.models.providers.custom.models[0].contextWindow = 0;
  fs.writeFileSync(process.argv[1], JSON.stringify(c, null, 2));
' "$OC/openclaw.json"
rm "$HOME/.ulmaro/doctor_$version"
# This time the application's own start-up, as a user's start runs it, with SHELL unset; then the session's
# driver joins the gateway it started.
started=$(date +%s)
out=$(cd "$W/app" && env -u SHELL ./ulmaro-cmd --startup connect_gateway 2>> "$W/startup.err") ||
  fail "start-up with SHELL unset: $out"
expect "$out" '{"event":"gateway:migration-done","payload":{"detail":"","ok":true,"version":"'"$version"'"}}'
expect "$out" '{"ok":true,"value":"connected"}'
echo "second start with the migration (SHELL unset): $(($(date +%s) - started)) s" >&2
out=$(ask 10 '{"id":10,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":10,"ok":true,"value":"connected"}'
[ "$(columns)" = "$before" ] || fail "session_pending_inputs columns: $before → $(columns)"
out=$(ask 11 '{"id":11,"cmd":"chat_with_agent","args":{"agentId":"main","message":"ping-8"}}')
expect "$out" '"id":11,"ok":true'

# A comment and trailing commas added by hand (the gateway reads JSON5): the gateway starts on the file and
# we link with its token. Then the file broken by hand: named with its line at once, and no gateway started;
# once mended by hand, started and linked with no request.
out=$(ask 12 '{"id":12,"cmd":"disconnect_gateway"}')
stop_gateway
cp "$OC/openclaw.json" "$W/plain.json"
node_js '
  const fs = require("fs");
  const text = fs.readFileSync(process.argv[1], "utf8").trimEnd();
  fs.writeFileSync(process.argv[1],
    text.replace(/^\{\n/, "{\n  // 手写的注释：本机的模型\n").replace(/\n\}$/, ",\n}\n").replace(/\}\n  \}/, "},\n  }"));
' "$OC/openclaw.json"
grep -q '// 手写的注释' "$OC/openclaw.json" || fail "no comment written: $(head -3 "$OC/openclaw.json")"
started=$(date +%s)
out=$(other "$HOME" connect_gateway '{}')
expect "$out" '{"ok":true,"value":"connected"}'
echo "start on a commented openclaw.json: $(($(date +%s) - started)) s" >&2
grep -q '// 手写的注释' "$OC/openclaw.json" || fail "the comment is gone: $(head -5 "$OC/openclaw.json")"
stop_gateway
cp "$W/plain.json" "$W/mended.json"
node_js '
  const fs = require("fs");
  fs.writeFileSync(process.argv[1], fs.readFileSync(process.argv[1], "utf8").replace(/\},\n  "gateway"/, "}\n  \"gateway\""));
' "$W/plain.json"
cp "$W/plain.json" "$OC/openclaw.json"
line=$(grep -n '^  "gateway"' "$OC/openclaw.json" | cut -d: -f1)
[ -n "$line" ] || fail "no gateway member to break before: $(cat "$OC/openclaw.json")"
started=$(date +%s%N)
out=$(ask 13 '{"id":13,"cmd":"connect_gateway","args":{}}')
expect "$out" '{"id":13,"ok":false,"error":"Gateway 未能启动：配置文件 '"$OC"'/openclaw.json 无法解析（第 '"$line"' 行第 3 列）。修正该文件后将自动连接"}'
echo "connect on a broken openclaw.json: $((($(date +%s%N) - started) / 1000000)) ms" >&2
[ -z "$(gateway_pids)" ] || fail "a gateway was started on the broken file"
# Mended by hand, in place as an editor saves: the gateway is started and linked with no request.
cp "$W/mended.json" "$OC/openclaw.json"
mended=$(date +%s)
linked=
while IFS= read -r -t 120 event <&"${DRIVER[0]}"; do
  echo "$event" >> "$W/transcript"
  case $event in *'"event":"gateway:connected"'*)
    linked=$(($(date +%s) - mended))
    break
    ;;
  esac
done
[ -n "$linked" ] || fail "not linked after the mend: $(tail -5 "$W/transcript")"
[ "$linked" -le 60 ] || fail "linked only $linked s after the mend"
echo "linked $linked s after the mend" >&2
out=$(ask 14 '{"id":14,"cmd":"disconnect_gateway"}')
stop_gateway

# The gateway wrote nothing into the runtime folder (its files are hard links into the cache).
changed=$(find "$W/app/runtime" -newer "$W/before-start" | sed -n 1,5p)
[ -z "$changed" ] || fail "the runtime folder changed: $changed"

# The user's start-up files are as they were, and the starts added nothing to the home outside the
# gateway's folders and ours.
for f in .bashrc .zshrc .profile; do
  cmp "$W/originals/$f" "$HOME/$f" || fail "$f changed: $(diff "$W/originals/$f" "$HOME/$f")"
done
[ ! -e "$HOME/.bash_profile" ] || fail ".bash_profile written: $(cat "$HOME/.bash_profile")"
listing > "$W/home.after"
added=$(comm -13 "$W/home.before" "$W/home.after" |
  grep -Ev "^\./(\.ulmaro|\.openclaw|\.cache/openclaw|\.cache/openclaw-$(id -u))(/|$)" |
  grep -Ev '^\./\.cache$' || true)
[ -z "$added" ] || fail "written outside the gateway's and our folders: $added"
echo "the home after two first starts: $(comm -13 "$W/home.before" "$W/home.after" | cut -d/ -f2-3 | sort -u | tr '\n' ' ')" >&2
echo ok
