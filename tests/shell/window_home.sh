# Sourced by the real-window scripts with T set, inside the private namespaces their caller made: a fresh home
# for the application under T, the loopback up, and what the web view needs to run under Xvfb.
ip link set lo up 2>/dev/null
export HOME="$T/home" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_RUNTIME_DIR="$T/run"
export OPENCLAW_HOME="$T/gw"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ULMARO_CONSOLE_TO_STDOUT=1
mkdir -p "$HOME/.ulmaro" "$OPENCLAW_HOME/.openclaw" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A gateway token and a model provider: the first-start wizard stays hidden.
configure_gateway() {
  cat > "$OPENCLAW_HOME/.openclaw/openclaw.json" <<'JSON'
{"gateway":{"auth":{"token":"test-gw-token"},"mode":"local"},
 "models":{"providers":{"standin":{"apiKey":"sk-test","baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"m","name":"m"}]}}}}
JSON
}
