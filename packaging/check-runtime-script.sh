#!/usr/bin/env bash
# check-runtime-script.sh SOURCE_DIR WORK: scripts/runtime against a stand-in npm and a pin of this
# check's own (a copy of the script in a tree of its own, a cache in WORK), so nothing is fetched:
#   - a failing fetch or check stops it with the reason (npm's own error; "no network" said as such),
#     and leaves no work folder in the cache;
#   - a work folder a killed run left in the cache is removed by the next run;
#   - runs into the same DEST at the same time give one runtime there, never one nested in another;
#   - DEST's bundled plugins are its own files, not links into the cache (also where an older DEST
#     linked them), the rest linked.
set -euo pipefail
SRC=$1 W=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_in() { case $1 in *"$2"*) ;; *) fail "expected \"$2\" in:
$1" ;; esac; }
rm -rf "$W"
mkdir -p "$W/src/scripts" "$W/src/packaging/runtime" "$W/bin" "$W/cache" "$W/npm-cache"
cp "$SRC/scripts/runtime" "$W/src/scripts/runtime"
pin=$W/src/packaging/runtime
printf '{"name":"pin","private":true,"dependencies":{"openclaw":"1.0.0"}}\n' > "$pin/package.json"
printf '{"lockfileVersion":3,"packages":{}}\n' > "$pin/package-lock.json"
printf '# nothing left out\n' > "$pin/leave-out"

# The Node.js package: bin/node runs this machine's node.
mkdir -p "$W/nodepkg/package/bin"
printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v node)" > "$W/nodepkg/package/bin/node"
chmod 755 "$W/nodepkg/package/bin/node"
echo "stand-in licence" > "$W/nodepkg/package/LICENSE"
tar -C "$W/nodepkg" -czf "$W/node-good.tgz" package
echo tampered >> "$W/nodepkg/package/LICENSE"
tar -C "$W/nodepkg" -czf "$W/node-tampered.tgz" package
integrity=sha512-$(openssl dgst -sha512 -binary "$W/node-good.tgz" | base64 -w0)
printf 'NODE_PACKAGE=node-standin\nNODE_VERSION=1.0.0\nNODE_INTEGRITY=%s\n' "$integrity" > "$pin/node.pin"

# npm: pack hands out $W/node-$NPM_PACK.tgz (or fails as npm does without network or on a
# damaged cache entry); ci installs a gateway of a few hundred files, so that copying it takes
# a moment; the rest does nothing.
cat > "$W/bin/npm" << EOF
#!/bin/bash
case \$1 in
  config) echo "$W/npm-cache" ;;
  pack)
    case \$NPM_PACK in
      offline)
        echo "npm error code EAI_AGAIN" >&2
        echo "npm error request to https://registry.npmjs.org/node-standin failed, reason: getaddrinfo EAI_AGAIN registry.npmjs.org" >&2
        exit 1 ;;
      eintegrity)
        echo "npm error code EINTEGRITY" >&2
        echo "npm error sha512-x integrity checksum failed when using sha512: wanted sha512-x but got sha512-y." >&2
        exit 1 ;;
    esac
    to=.
    while [ \$# -gt 0 ]; do [ "\$1" = --pack-destination ] && to=\$2; shift; done
    cp "$W/node-\$NPM_PACK.tgz" "\$to/node-standin-1.0.0.tgz"
    echo node-standin-1.0.0.tgz ;;
  ci)
    mkdir -p node_modules/openclaw/dist/extensions/one node_modules/dep/lib
    echo '{"id":"one"}' > node_modules/openclaw/dist/extensions/one/openclaw.plugin.json
    echo 'if (process.argv[2] === "--version") console.log("1.0.0");' > node_modules/openclaw/openclaw.mjs
    echo '{"name":"openclaw","version":"1.0.0"}' > node_modules/openclaw/package.json
    for i in \$(seq 400); do echo \$i > node_modules/dep/lib/f\$i.js; done
    echo "added 2 packages" ;;
esac
EOF
chmod 755 "$W/bin/npm"
runtime() { env PATH="$W/bin:$PATH" XDG_CACHE_HOME="$W/cache" "$W/src/scripts/runtime" "$@" < /dev/null; }
work_folders() { find "$W/cache/ulmaro" -maxdepth 1 -name '.build-*' | wc -l; }

# --- Failures say why; nothing is cached and no work folder stays ---
while IFS='|' read -r mode want; do
  if err=$(NPM_PACK=$mode runtime 2>&1 > /dev/null); then fail "$mode: succeeded"; fi
  expect_in "$err" "$want"
  [ -z "$(find "$W/cache/ulmaro" -maxdepth 1 -name 'runtime-*')" ] || fail "$mode: cached a runtime"
  [ "$(work_folders)" = 0 ] || fail "$mode: left a work folder: $(ls -a "$W/cache/ulmaro")"
done << 'CASES'
offline|runtime: the npm registry could not be reached: filling the cache needs the network
offline|getaddrinfo EAI_AGAIN registry.npmjs.org
eintegrity|runtime: fetching node-standin@1.0.0 from the registry failed:
eintegrity|npm error code EINTEGRITY
tampered|runtime: node-standin-1.0.0.tgz has integrity sha512-
CASES
# Not a word of the network when it is not the network.
err=$(NPM_PACK=eintegrity runtime 2>&1 > /dev/null) || true
case $err in *"could not be reached"*) fail "blamed the network: $err" ;; esac

# --- A work folder a killed run left is removed; the cache's folder alone is printed ---
mkdir -p "$W/cache/ulmaro/.build-0123456789abcdef.killed/runtime"
cached=$(NPM_PACK=good runtime 2> "$W/fill.err") || fail "filling the cache: $(cat "$W/fill.err")"
[ "$(work_folders)" = 0 ] || fail "a work folder stayed: $(ls -a "$W/cache/ulmaro")"
[ "$(printf '%s\n' "$cached" | wc -l)" = 1 ] && [ -x "$cached/bin/openclaw" ] || fail "printed: $cached"

# --- Two runs into one DEST at the same time: one runtime there, the cache's ---
want=$(cd "$cached" && find . | sort)
for round in $(seq 8); do
  dest=$W/dest-$round/runtime
  NPM_PACK=good runtime "$dest" 2> "$W/a.err" &
  a=$!
  NPM_PACK=good runtime "$dest" 2> "$W/b.err" || fail "round $round: $(cat "$W/b.err")"
  wait $a || fail "round $round: $(cat "$W/a.err")"
  got=$(cd "$dest" && find . | sort)
  [ "$got" = "$want" ] || fail "round $round: DEST differs from the cache:
$(diff <(echo "$want") <(echo "$got") | sed -n 1,20p)"
  [ -z "$(find "$W/dest-$round" -mindepth 1 -maxdepth 1 ! -name runtime)" ] ||
    fail "round $round: left beside DEST: $(ls "$W/dest-$round")"
done

# --- The bundled plugins are DEST's own: the gateway refuses to come up when their change times
# move while it starts, and a link to them made or removed elsewhere moves them ---
manifest=openclaw/dist/extensions/one/openclaw.plugin.json
dest=$W/dest-1/runtime
[ -f "$cached/$manifest" ] || fail "the stand-in gateway has no bundled plugin"
if ln "$cached/openclaw/openclaw.mjs" "$W/link-probe" 2> /dev/null; then
  rm "$W/link-probe"
  [ "$dest/openclaw/openclaw.mjs" -ef "$cached/openclaw/openclaw.mjs" ] || fail "the gateway is not linked"
  ! [ "$dest/$manifest" -ef "$cached/$manifest" ] || fail "the bundled plugins are links into the cache"
  # A DEST from before, its bundled plugins linked: made again.
  rm -rf "$dest/openclaw/dist/extensions"
  cp -al "$cached/openclaw/dist/extensions" "$dest/openclaw/dist/extensions"
  NPM_PACK=good runtime "$dest" 2> "$W/a.err" || fail "again: $(cat "$W/a.err")"
  ! [ "$dest/$manifest" -ef "$cached/$manifest" ] || fail "an older DEST kept its linked bundled plugins"
  cmp -s "$dest/$manifest" "$cached/$manifest" || fail "the bundled plugin's manifest differs"
fi
rm -rf "$W"
echo ok
