# A user's own shell start-up files stay byte for byte what they were through first starts of the
# real gateway (its doctor included), with SHELL set to bash and with SHELL unset, also where they
# already run the gateway's completion command; whatever else the starts leave in the home lies in
# the gateway's and our folders, the ones the README's removal list names. Inside a private pid +
# network + mount namespace:
#   unshare --pid --net --fork --mount-proc --kill-child bash home_untouched.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4
. "$SRC/tests/support/ns/real_gateway_env.sh"
OC=$HOME/.openclaw
version=$(node_js 'console.log(require(process.argv[1]).version)' "$W/app/runtime/openclaw/package.json")
# A home as a user has it: the XDG folders at their defaults, and npm itself answering the
# start-up's question about a separately installed gateway, unless one is installed here (the
# start-up would then remove it from this machine).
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
printf '{"gateway":{"auth":{"mode":"token","token":"t-real"}}}' > "$OC/openclaw.json"

drive() {  # drive NAME CMD [ARGS_JSON] (environment changes before it): one driver run, output in $out
  local name=$1
  shift
  out=$(cd "$W/app" && "$@" 2>> "$W/driver.err") || fail "$name: $out"
}
first_start() {  # first_start ENV...: a first start of this gateway version with that environment
  local started
  started=$(date +%s)
  drive "first start ($*)" env "$@" ./ulmaro-cmd --startup connect_gateway
  expect "$out" '{"event":"gateway:migration-done","payload":{"detail":"","ok":true,"version":"'"$version"'"}}'
  expect "$out" '{"ok":true,"value":"connected"}'
  echo "first start with the doctor ($*): $(($(date +%s) - started)) s" >&2
}
expect() { grep -qF -- "$2" <<< "$1" || fail "expected $2 in: $1"; }

drive configure env SHELL=/bin/bash ./ulmaro-cmd configure_ai_provider "{\"provider\":\"custom\",\"apiKey\":\"sk-standin\",\"baseUrl\":\"$MODEL_URL\",\"apiType\":\"openai-completions\",\"authHeader\":false,\"models\":[{\"id\":\"m1\",\"name\":\"m1\"}],\"defaultModel\":\"m1\"}"
first_start SHELL=/bin/bash
# The gateway's command line as the agent list runs it.
drive agents env SHELL=/bin/bash ./ulmaro-cmd list_agents
expect "$out" '"main"'
stop_gateway
rm "$HOME/.ulmaro/doctor_$version"
first_start -u SHELL

for f in .bashrc .zshrc .profile; do
  cmp "$W/originals/$f" "$HOME/$f" || fail "$f changed: $(diff "$W/originals/$f" "$HOME/$f")"
done
[ ! -e "$HOME/.bash_profile" ] || fail ".bash_profile written: $(cat "$HOME/.bash_profile")"
# What the starts added to the home, folders of the gateway and ours apart.
listing > "$W/home.after"
added=$(comm -13 "$W/home.before" "$W/home.after" |
  grep -Ev "^\./(\.ulmaro|\.openclaw|\.cache/openclaw|\.cache/openclaw-$(id -u))(/|$)" |
  grep -Ev '^\./\.cache$' || true)
[ -z "$added" ] || fail "written outside the gateway's and our folders: $added"
echo "the home after two first starts: $(comm -13 "$W/home.before" "$W/home.after" | cut -d/ -f2-3 | sort -u | tr '\n' ' ')" >&2
echo ok
