#!/usr/bin/env bash
# Builds a runtime folder around the stand-in gateway:
#
#   make-runtime.sh DEST [--version V] [--node PATH] [--support] [--record-node]
#                        [--chrome-package VERSION]
#
# DEST/runtime/node/bin/node      a copy of the chosen Node binary (never a link: the application
#                                 tells its own gateway by /proc/PID/exe, and a test may change it)
# DEST/runtime/openclaw/          openclaw.mjs, package.json {"name":"openclaw","version":V}, the
#                                 stand-in's node_modules
# DEST/runtime/bin/openclaw       a launcher that runs the script with that node
# DEST/support/*.sh               (--support) harmless repair scripts that append their name to
#                                 DEST/support/ran.log
# DEST/runtime/ulmaro-chrome/      (--chrome-package) a browser-extension package of that version:
#                                 extension/ (manifest, an icon, a link "outside" to /etc that an
#                                 install must not copy), src/cli.js, docs/, the three notices and
#                                 EXTRA.txt (not copied either). Made anew on every run.
# --record-node: node/bin/node becomes a script appending its arguments to DEST/node-calls.log
# before running node/bin/node-real (the binary), so /proc/PID/exe still lies in the runtime.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: make-runtime.sh DEST [--version V] [--node PATH] [--support] [--record-node] [--chrome-package V]}
shift
version=0.0.0-standin
node_bin=$(command -v node)
support=0
record=0
chrome=
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --node) node_bin=$2; shift 2 ;;
    --support) support=1; shift ;;
    --record-node) record=1; shift ;;
    --chrome-package) chrome=$2; shift 2 ;;
    *) echo "make-runtime.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

node_real=$(readlink -f "$node_bin")
rt=$dest/runtime
mkdir -p "$rt/node/bin" "$rt/openclaw" "$rt/bin"

target=$rt/node/bin/node
[ $record = 1 ] && target=$rt/node/bin/node-real
# A copy, never a link to the machine's node: a test may change its runtime's files (their mode, say),
# and must not change the machine's. A second run into the same DEST keeps the copy it made.
if ! { [ -f "$target" ] && [ ! "$target" -ef "$node_real" ] && [ "$(stat -c %s.%Y "$target")" = "$(stat -c %s.%Y "$node_real")" ]; }; then
  rm -f "$target"
  cp -p "$node_real" "$target.new"
  mv -f "$target.new" "$target"
fi
chmod 755 "$target"
if [ $record = 1 ]; then
  cat > "$rt/node/bin/node" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >> '$dest/node-calls.log'
exec '$rt/node/bin/node-real' "\$@"
EOF
  chmod +x "$rt/node/bin/node"
fi

cp "$here/openclaw.mjs" "$rt/openclaw/openclaw.mjs"
printf '{"name":"openclaw","version":"%s"}\n' "$version" > "$rt/openclaw/package.json"
if [ -d "$here/node_modules" ]; then
  rm -rf "$rt/openclaw/node_modules"
  ln -s "$here/node_modules" "$rt/openclaw/node_modules"
fi

cat > "$rt/bin/openclaw" <<'EOF'
#!/bin/sh
dir=$(cd "$(dirname "$0")/.." && pwd)
exec "$dir/node/bin/node" "$dir/openclaw/openclaw.mjs" "$@"
EOF
chmod +x "$rt/bin/openclaw"

if [ $support = 1 ]; then
  mkdir -p "$dest/support"
  for s in fix-gateway-restart fix-gateway-medium fix-gateway-severe fix-openclaw-config \
           fix-minimax-401-key fix-openclaw-leftover; do
    printf '#!/bin/sh\necho %s >> "%s/support/ran.log"\n' "$s" "$dest" > "$dest/support/$s.sh"
    chmod +x "$dest/support/$s.sh"
  done
fi

if [ -n "$chrome" ]; then
  pkg=$rt/ulmaro-chrome
  rm -rf "$pkg"
  mkdir -p "$pkg/extension/icons" "$pkg/src" "$pkg/docs"
  printf '{"manifest_version":3,"name":"stand-in","version":"%s"}\n' "$chrome" > "$pkg/extension/manifest.json"
  printf 'png' > "$pkg/extension/icons/a.png"
  ln -s /etc "$pkg/extension/outside"
  echo guide > "$pkg/docs/guide.md"
  for f in LICENSE NOTICE.md README.md EXTRA.txt; do echo "$f" > "$pkg/$f"; done
  cp "$here/chrome-cli.js" "$pkg/src/cli.js"
fi
