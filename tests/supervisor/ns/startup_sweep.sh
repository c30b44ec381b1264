# The start-up clean-ups stop processes of the former application name and every gateway.
source "$(dirname "$0")/common.sh"
make_app
bash -c 'exec -a openclaw-gateway sleep 300' &
installed=$!
cp "$(command -v sleep)" "$W/corvel"
"$W/corvel" 300 &
old_app=$!
mkdir -p "$W/other"
OPENCLAW_STANDIN_DIR=$W/other node "$SRC/tests/standins/gateway/openclaw.mjs" gateway run --allow-unconfigured \
  > "$W/other.log" 2>&1 &
other=$!
wait_port
"$W/app/ulmaro-cmd" --startup get_app_version > "$W/cmd.out" 2> "$W/cmd.err" || fail "driver: $(cat "$W/cmd.err")"
grep -q '"ok":true' "$W/cmd.out" || fail "answer: $(cat "$W/cmd.out")"
wait_gone "$installed" "exec -a openclaw-gateway"
wait_gone "$old_app" "corvel"
wait_gone "$other" "stand-in gateway from another folder"
echo ok
