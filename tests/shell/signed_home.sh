# Sourced by the real-window scripts that start past the first-start wizard, with T set: loopback up, a
# fresh home under T with the window's test settings, and a gateway token and a model provider in
# openclaw.json, so the wizard stays hidden.
ip link set lo up 2>/dev/null
export HOME=$T/home XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_RUNTIME_DIR=$T/run
export OPENCLAW_HOME=$T/gw
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ULMARO_CONSOLE_TO_STDOUT=1
# The steps the scripts run inside Xvfb share (sourced there: `. "$WINDOW_STEPS"`).
export WINDOW_STEPS="$(cd "$(dirname "$0")" && pwd)/window_steps.sh"
mkdir -p "$HOME/.ulmaro" "$OPENCLAW_HOME/.openclaw" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$OPENCLAW_HOME/.openclaw/openclaw.json" <<'JSON'
{"gateway":{"auth":{"token":"test-gw-token"},"mode":"local"},
 "models":{"providers":{"standin":{"apiKey":"sk-test","baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"m","name":"m"}]}}}}
JSON

# start_standin [ARG...]: the stand-in community service (SRC is the source tree) on a free loopback port,
# one line per request in T/standin.err; sets BASE, empty when it did not come up.
start_standin() {
  node "$SRC/tests/standins/community-service/server.mjs" --port 0 --verbose "$@" >"$T/standin.out" 2>"$T/standin.err" &
  i=0; while [ $i -lt 150 ] && ! grep -q LISTENING "$T/standin.out" 2>/dev/null; do sleep 0.2; i=$((i+1)); done
  BASE=$(sed -n 's/^STANDIN-COMMUNITY LISTENING //p' "$T/standin.out")
}

# page_storage BASE [STATE_JSON]: the page's local storage as the window keeps it (WebKit's SQLite file,
# UTF-16 values), holding the service address BASE and, when given, the store's saved state. The page
# reads the service address from there when it loads; the "gateway" file is only copied into it.
page_storage() {
  python3 - "$XDG_DATA_HOME/com.kelvane.corvel/localstorage/ulmaro_localhost_0.localstorage" "$1" "${2:-}" <<'PY'
import json, os, sqlite3, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)")
items = {"corvel-gateway": {"apiUrl": sys.argv[2]}}
if sys.argv[3]:
    items["corvel-state"] = json.loads(sys.argv[3])
for key, value in items.items():
    db.execute("INSERT INTO ItemTable VALUES (?, ?)", (key, json.dumps(value).encode("utf-16-le")))
db.commit()
PY
}

# remember_account: an account (100001) remembered by an older version, its password still in the file (it
# moves to the keyring at the start), and the service address BASE in the page's "gateway" file.
remember_account() {
  printf '{"username":"100001","password":"alice-pass-1","remember":true}' > "$HOME/.ulmaro/credentials.json"
  chmod 600 "$HOME/.ulmaro/credentials.json"
  printf '{"apiUrl":"%s"}' "$BASE" > "$HOME/.ulmaro/gateway.json"
}

# serve_screens: the stand-in service with the screens fixture, the remembered account and the page's storage
# laid out for it. Prints standin=; the script ends when the service did not come up.
serve_screens() {
  start_standin --fixture screens
  [ -n "$BASE" ] && echo "standin=yes" || { echo "standin=no"; exit 0; }
  remember_account
  page_storage "$BASE"
}

# seed_messages CHANNEL COUNT [JSON-MEMBERS]: COUNT messages stored in CHANNEL (more request members, such as
# "sender_ids", may follow). Prints seeded=.
seed_messages() {
  case $(curl -sf -X POST "$BASE/_control/seed-messages" -d "{\"channel_id\":\"$1\",\"count\":$2${3:+,$3}}") in
    *"\"count\":$2"*) echo "seeded=yes" ;;
    *) echo "seeded=no" ;;
  esac
}

# serve_this_machine: the stand-in service knowing this machine's bots under the hash the application
# reports (CMD is the driver), with the page's storage and the remembered account laid out for it. Prints
# machine_hash= and standin=; the script ends when the service did not come up.
serve_this_machine() {
  HASH=$("$CMD" get_machine_hash '{}' 2>/dev/null | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
  echo "machine_hash=$HASH"
  start_standin --var "MACHINE=$HASH"
  [ -n "$BASE" ] && echo "standin=$BASE" || { echo "standin="; exit 0; }
  page_storage "$BASE"
  remember_account
}
