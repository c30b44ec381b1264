# Sourced by namespace test bodies that drive ulmaro-cmd against the stand-in gateway. Expects W
# (work folder), CMD (ulmaro-cmd) and SRC (source tree); inside a private pid + network + mount
# namespace it brings up loopback, hides the system unit folders, stubs npm and systemctl, and
# builds a stand-in runtime folder with a copy of the driver beside it. Sets CONTROL and JOURNAL.
. "$SRC/tests/support/ns/private.sh"
export HOME=$W/home NO_COLOR=1
mkdir -p "$HOME/.openclaw" "$W/stubs"
for tool in npm systemctl; do
  printf '#!/bin/sh\nexit 0\n' > "$W/stubs/$tool"
  chmod +x "$W/stubs/$tool"
done
export PATH=$W/stubs:$PATH
bash "$SRC/tests/standins/gateway/make-runtime.sh" "$W/app" > /dev/null
cp "$CMD" "$W/app/"
CONTROL=$W/app/runtime/openclaw/standin.json
JOURNAL=$W/app/runtime/openclaw/journal.jsonl
