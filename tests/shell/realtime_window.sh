#!/bin/sh
# The real application signs in to the stand-in community service on loopback with the remembered
# account, inside the private namespaces the caller made (start-up clean-ups stop processes); then the
# stand-in's log shows the page's "register" and this machine's bot identities are on file. Prints
# key=value lines.
#   realtime_window.sh ULMARO ULMARO_CMD SOURCE_DIR TMPDIR
set -u
ULMARO=$1 CMD=$2 SRC=$3 T=$4
. "$(dirname "$0")/signed_home.sh"

serve_this_machine

cat > "$T/inner.sh" <<'INNER'
set -u
ULMARO=$1 BASE=$2 T=$3
. "$WINDOW_STEPS"
control() { node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => console.log(t), () => console.log(""))' "$BASE/_control/$1"; }

open_signed_in
echo "register=$(control 'wait?kind=ws-in&type=register&timeout_ms=30000')"
identity() { [ "$(stat -c %a "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)" = 600 ]; }
wait_for 90 identity
echo "identity_mode=$(stat -c %a "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
echo "identity_keys=$(node -e 'console.log(Object.keys(JSON.parse(require("fs").readFileSync(process.argv[1]))).sort().join(","))' "$HOME/.ulmaro/bot-identity.json" 2>/dev/null)"
control 'log?kind=ws-refused' | grep -q '"entries":\[\]' && echo "refused=none" || echo "refused=some"
kill $P; wait $P 2>/dev/null || true
INNER

"$(dirname "$0")/../support/ns/xvfb_session.sh" 1280x720 sh "$T/inner.sh" "$ULMARO" "$BASE" "$T" 2>"$T/xvfb.err"
