#!/bin/sh
# The first-start model wizard in the real application under Xvfb from a fresh HOME, inside the private
# namespaces the caller made (start-up clean-ups stop processes), driven from the keyboard as a user would.
#   wizard_window.sh ULMARO XSHOT SOURCE_DIR TMPDIR wait|skip|complete
# wait: no gateway configuration at all. Photographs the waiting screen (T/wait.png), and reports when
#   the page wrote its first console line and when the window first showed something, in milliseconds.
# skip: no gateway configuration at all. Photographs the form (T/form.png) and, after "跳过，稍后配置",
#   the sign-in form (T/signin.png).
# complete: a gateway token but no model provider, and the stand-in vendor on loopback. Chooses the custom
#   entry, types the stand-in's address, a model id and a key with spaces around it, tests the key, saves;
#   photographs the form (T/form.png), the passed test (T/tested.png) and the sign-in form.
# Prints key=value lines; the gateway configuration is left in T/home/.openclaw, the vendor's journal in
# T/journal.jsonl.
set -u
ULMARO=$1 XSHOT=$2 SRC=$3 T=$4 MODE=$5
ip link set lo up 2>/dev/null
unset OPENCLAW_HOME
export HOME="$T/home" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_RUNTIME_DIR="$T/run"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ULMARO_CONSOLE_TO_STDOUT=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$MODE" = complete ]; then
  mkdir -p "$HOME/.openclaw"
  printf '{"gateway":{"auth":{"token":"test-gw-token"},"mode":"local"}}' > "$HOME/.openclaw/openclaw.json"
fi

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 XSHOT=$2 SRC=$3 T=$4 MODE=$5
. "$SRC/tests/shell/window_steps.sh"
# The application's output, each line behind the wall-clock time it came, in milliseconds.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s%3N)" "$line"; done; }
type_text() { xdotool type --delay 40 --window "$W" "$1"; }

if [ "$MODE" = complete ]; then
  python3 "$SRC/tests/standins/vendor/vendor.py" --journal "$T/journal.jsonl" --lifetime 280 > "$T/vendor.port" &
  V=$!
  vendor_up() { [ -s "$T/vendor.port" ]; }
  wait_for 180 vendor_up
  PORT=$(head -1 "$T/vendor.port")
  echo "vendor=http://127.0.0.1:$PORT"
fi

mkfifo "$T/run.pipe"
: > "$T/run.err"
stamp < "$T/run.pipe" > "$T/run.out" &
"$ULMARO" >"$T/run.pipe" 2>&1 &
P=$!
W=
wait_for 180 window_found && echo "window=yes" || { echo "window=no"; say_where_window_is; kill $P; exit 0; }
xdotool windowfocus --sync "$W" 2>/dev/null
if [ "$MODE" = wait ]; then
  # The waiting screen is its white heading over the backdrop, which may stand painted for a while before it.
  painted=$(screen wait --before 313338 --box 360,110,400,70:100) && echo "shot_wait=$T/wait.png"
  echo "first_paint_ms=$painted"
  echo "first_console_ms=$(grep -a -m1 'CONSOLE' "$T/run.out" | cut -d' ' -f1)"
  kill $P
  exit 0
fi
# The form is up once its key field has the focus: its border is the one long line of the accent colour;
# its title (white) at the card's top in the same take.
shot form --colour 5865F2 --run 400 --box 344,70,432,26:80

if [ "$MODE" = skip ]; then
  # Past the eye toggle and the two buttons, disabled while the key is blank, is the skip link.
  keys Tab Tab Return
else
  # Up past "获取 Key" and the model to the provider list; the custom entry is the last of eight.
  keys shift+Tab shift+Tab shift+Tab Return
  keys Tab Tab Tab Tab Tab Tab Tab Tab Return
  # The address field follows the list, then the model id; then the key, whose Enter starts the test.
  keys Tab
  type_text "http://127.0.0.1:$PORT/ok/v1"
  keys Tab
  type_text "m-test"
  keys Tab
  type_text "  sk-test-secret  "
  keys Return
  wait_for 180 logged '\[AI Wizard\] Test result:' && echo "tested=yes" || echo "tested=no"
  # "完成配置" is enabled: a stretch of the accent colour as wide as the button (the focused key field's
  # border is wider). The picture may lag behind the keys.
  keys Tab
  # The passed test's line (green) in the same take.
  shot tested --colour 5865F2 --run 200-300 --box 380,415,300,24:120:colour
  keys Tab Tab Return
fi
wait_for 180 logged '\[App\] AI Wizard completed' && echo "completed=yes" || echo "completed=no"
# The sign-in button: wider than "完成配置", narrower than the wizard's focused key field.
shot signin --colour 5865F2 --run 300-400
kill $P; wait $P 2>/dev/null || true
[ "$MODE" = complete ] && kill $V

grep -raqF "sk-test-secret" "$T/run.out" "$HOME/.ulmaro/logs" && echo "key_logged=yes" || echo "key_logged=no"
INNER

nice -n -10 "$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$XSHOT" "$SRC" "$T" "$MODE" \
  2>"$T/xvfb.err"
