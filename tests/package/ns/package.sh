# The Debian packages of this build on a private copy of the system, inside a private pid + network +
# mount namespace: /usr, /etc and /var are overlays whose changes live in the work folder and go with
# it (the runtime is about 1 GB: more than a tmpfs should hold), so dpkg and apt never touch this
# machine's files or package database.
#   unshare --pid --net --fork --mount-proc --kill-child bash package.sh WORK ULMARO_CMD SOURCE_DIR RUNTIME XSHOT
# Packs ulmaro and ulmaro-runtime (from RUNTIME, scripts/runtime's cache), installs both with apt,
# starts the installed runtime's gateway through the installed driver and shows the installed
# window's first-start wizard; lets the installed application update itself to a package one version
# up that needs one more package (served by the stand-in update service, installed through a stand-in
# sudo and apt-get): refused while no repository has that package, the old version kept working,
# then installed with it from a local repository; and removes it all again. Times go to stderr.
set -euo pipefail
W=$1 CMD=$2 SRC=$3 RUNTIME=$4 XSHOT=$5
# A failure says how much room the work folder had left: the packages and the private system take
# a few GB, and a full disk also swallows the errors that tools write to files there.
fail() {
  echo "FAIL: $*" >&2
  echo "free in the work folder: $(df -h --output=avail "$W" 2> /dev/null | tail -1 | tr -d ' ')" >&2
  exit 1
}
expect() { [ "$1" = "$2" ] || fail "expected: $2
got: $1"; }
expect_in() { case $1 in *"$2"*) ;; *) fail "expected $2 in: $1" ;; esac; }
t0=$(date +%s)
took() { echo "$1: $(($(date +%s) - t0)) s" >&2; t0=$(date +%s); }
[ "$$" = 1 ] || fail "not the first process of a private pid namespace"
case $W in /usr/* | /etc/* | /var/*) fail "the work folder must lie outside the overlaid /usr, /etc and /var" ;; esac
ip link set lo up
# The gateway logs into /tmp/openclaw whatever TMPDIR says: a /tmp of our own, the work folder, the
# build and the sources kept at their paths.
. "$SRC/tests/support/ns/private_tmp.sh"
private_tmp "$@"
export HOME=$W/home NO_COLOR=1 DEBIAN_FRONTEND=noninteractive
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR OPENCLAW_HOME OPENCLAW_STATE_DIR OPENCLAW_CONFIG_PATH
export XDG_CACHE_HOME=$W/cache XDG_DATA_HOME=$W/data XDG_CONFIG_HOME=$W/home/.config
mkdir -p "$HOME/.openclaw" "$W/pkg" "$W/srv" "$W/stubs" "$W/tmp" "$W/gtmp" "$W/repo"

# --- The packages: ulmaro by the build's own CPack configuration, ulmaro-runtime by its script ---
# The runtime's packing (most of this step: a copy of its 700 MB, dpkg-shlibdeps, checksums of 40,000 files)
# runs beside the application's and the next version's, which need none of it. Its errors go straight to this
# test's stderr, which the test holds in memory.
"$SRC/packaging/runtime-package/build-deb.sh" "$RUNTIME" "$W/rtpkg" none > "$W/rtdeb.path" &
rtpack=$!
cpack -G DEB --config "$(dirname "$CMD")/CPackConfig.cmake" -B "$W/pkg" > "$W/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$W/cpack.log")"
V=$(cd "$W" && "$CMD" get_app_version 2> /dev/null | sed -n 's/^{"ok":true,"value":"\(.*\)"}$/\1/p')
DEB=$W/pkg/ulmaro_${V}_amd64.deb
[ -f "$DEB" ] || fail "no $DEB for the driver's version $V: $(ls "$W/pkg")"
expect "$(dpkg-deb -f "$DEB" Package Version Architecture)" "Package: ulmaro
Version: $V
Architecture: amd64"
depends=$(dpkg-deb -f "$DEB" Depends)
for want in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 "libayatana-appindicator3-1 | libappindicator3-1" \
  "ulmaro-runtime (>= "; do
  expect_in "$depends" "$want"
done
# The next version: the same files, one more dependency, on a tiny package of this test's own.
V1=${V%.*}.$((${V##*.} + 1))
dpkg-deb -R "$DEB" "$W/repack"
sed -i -e "s/^Version: .*/Version: $V1/" -e "s/^Depends: .*/&, ulmaro-test-extra (>= 1.0)/" "$W/repack/DEBIAN/control"
NEXT=$W/srv/ulmaro_${V1}_amd64.deb
dpkg-deb -Zgzip -z1 --root-owner-group -b "$W/repack" "$NEXT" > /dev/null
rm -rf "$W/repack"
mkdir -p "$W/extra/DEBIAN" "$W/extra/usr/share/doc/ulmaro-test-extra"
printf 'Package: ulmaro-test-extra\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nDescription: what the next version needs\n' \
  > "$W/extra/DEBIAN/control"
echo extra > "$W/extra/usr/share/doc/ulmaro-test-extra/note"
EXTRA=$W/extra.deb
dpkg-deb --root-owner-group -b "$W/extra" "$EXTRA" > /dev/null

wait "$rtpack" || fail "runtime package: see above"
RTDEB=$(cat "$W/rtdeb.path")
gateway=$("$RUNTIME/node/bin/node" -p 'require(process.argv[1]).version' "$RUNTIME/openclaw/package.json")
case $(dpkg-deb -f "$RTDEB" Version) in "$gateway-"*) ;; *) fail "ulmaro-runtime's version is not the gateway's $gateway" ;; esac
took "packed"

# --- The private system ---
mkdir -p "$W/sys"
for d in usr etc var; do
  mkdir -p "$W/sys/$d/up" "$W/sys/$d/work"
  if ! mount -t overlay overlay -o "lowerdir=/$d,upperdir=$W/sys/$d/up,workdir=$W/sys/$d/work" "/$d"; then
    echo "SKIP: overlay mounts are not permitted here"
    exit 0
  fi
done
[ -z "$(find "$W"/sys/*/up -name '*ulmaro*')" ] || fail "this machine already has ulmaro installed"
# apt reads as its unprivileged user, who may not enter this test's work folder: here it reads as
# root (the private system's setting only).
echo 'APT::Sandbox::User "root";' > /etc/apt/apt.conf.d/99ulmaro-test
# man-db's trigger rebuilds the whole manual index after each install and removal (4 s each time, of this
# machine's thousands of pages); the private system's index is thrown away with it. Its own switch turns it off.
rm -f /var/lib/man-db/auto-update
# A local repository, empty for now: the only source apt reads anew here.
touch "$W/repo/Packages"
echo "deb [trusted=yes] file:$W/repo ./" > /etc/apt/sources.list.d/ulmaro-test.list
update_local_repo() {
  (cd "$W/repo" && dpkg-scanpackages --multiversion . > Packages 2> /dev/null)
  apt-get update -o Dir::Etc::sourcelist=sources.list.d/ulmaro-test.list -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0 > "$W/apt-update.log" 2>&1 || fail "apt-get update: $(tail -5 "$W/apt-update.log")"
}
update_local_repo

# --- apt install of both files (nothing to download: the loopback is all there is) ---
apt-get install -y --no-install-recommends "$DEB" "$RTDEB" > "$W/apt-install.log" 2>&1 ||
  fail "apt-get install: $(tail -20 "$W/apt-install.log")"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro)" "install ok installed $V"
expect "$(dpkg-query -W -f='${Status}' ulmaro-runtime)" "install ok installed"
took "installed"
for f in /usr/bin/ulmaro /usr/bin/ulmaro-cmd /usr/share/applications/ulmaro.desktop \
  /usr/share/icons/hicolor/256x256/apps/ulmaro.png /usr/share/icons/hicolor/scalable/apps/ulmaro.svg \
  /usr/share/doc/ulmaro/copyright /usr/share/doc/ulmaro/changelog.gz /usr/share/man/man1/ulmaro-cmd.1.gz /usr/share/man/man1/ulmaro.1.gz \
  /usr/lib/ulmaro/runtime/node/bin/node /usr/lib/ulmaro/runtime/bin/openclaw /usr/lib/ulmaro/runtime/openclaw/openclaw.mjs \
  /usr/lib/ulmaro/runtime/plugins/wecom-openclaw-plugin/openclaw.plugin.json \
  /usr/share/doc/ulmaro-runtime/copyright; do
  [ -f "$f" ] || fail "not installed: $f"
done
[ -d /usr/lib/ulmaro/support ] || fail "not installed: /usr/lib/ulmaro/support"
# The runtime's copyright covers every package it installed (a Files paragraph for each package's
# folder, nested copies and the plugins' included), and what may not be passed on is not there.
copyright=$(cat /usr/share/doc/ulmaro-runtime/copyright)
# One comparison of two sorted lists: a grep for each of the hundreds of folders costs a process each.
missing=$(cd /usr/lib/ulmaro/runtime && find . -name package.json -printf '%h\n' | sed 's|^\./||' |
  grep -E '(^|/)node_modules/(@[^/]+/)?[^/@]+$|^openclaw$|^plugins/[^/]+$' | LC_ALL=C sort -u |
  LC_ALL=C comm -23 - <(sed -n 's|^Files: \(.*\)/\*$|\1|p' <<< "$copyright" | LC_ALL=C sort -u))
[ -z "$missing" ] || fail "packages the runtime's copyright does not cover: $missing"
# The application's copyright names what its pages' bundle carries beside our own files.
grep -qx 'Files: web/node_modules/react/\*' /usr/share/doc/ulmaro/copyright ||
  fail "the application's copyright names no bundled package: $(head -c 600 /usr/share/doc/ulmaro/copyright)"
[ -z "$(find /usr/lib/ulmaro/runtime -path '*/node_modules/@anthropic-ai/claude-agent-sdk*' -print -quit)" ] ||
  fail "the agent SDK, whose licence allows no redistribution, is installed"
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate /usr/share/applications/ulmaro.desktop 2>&1) || fail "installed desktop entry: $out"
  [ -z "$out" ] || fail "installed desktop entry: $out"
fi
drive() { (cd "$W" && ulmaro-cmd "$@" 2>> "$W/driver.err"); }
expect "$(command -v ulmaro-cmd)" /usr/bin/ulmaro-cmd
expect "$(drive get_app_version)" "{\"ok\":true,\"value\":\"$V\"}"
# The installed driver finds the installation's support folder as the window does.
case $(drive get_support_status) in
  '{"ok":true,"value":{"actions":[],"available":true,"dir":"/usr/lib/ulmaro/support","terminal":'*) ;;
  *) fail "get_support_status: $(drive get_support_status)" ;;
esac

# --- The installed driver starts the installed runtime's gateway and gets its handshake ---
GATEWAY_NODE=/usr/lib/ulmaro/runtime/node/bin/node
gateway_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$p/exe" -ef "$GATEWAY_NODE" ] && echo "${p#/proc/}"
  done
  return 0
}
printf '{"gateway":{"auth":{"mode":"token","token":"t-package"}}}' > "$HOME/.openclaw/openclaw.json"
out=$(TMPDIR=$W/gtmp drive connect_gateway '{}') || true
expect_in "$out" '{"ok":true,"value":"connected"}'
[ -n "$(gateway_pids)" ] || fail "no gateway runs from $GATEWAY_NODE"
took "the installed gateway answered the handshake"

# --- The installed window comes up on the first-start wizard (a token, no model provider yet) ---
# Found and looked at with the window steps the window tests share; its output goes to run.out and run.err.
cat > "$W/window.sh" << 'WINDOW'
set -u
T=$1 XSHOT=$2 ULMARO=ulmaro
. "$WINDOW_STEPS"
start_window || give_up "no window"
# The wizard's form is up once its key field has the focus: its border is the one long line of the
# accent colour.
screen package-wizard --colour 5865F2 --run 400 > /dev/null && echo "wizard=yes" || echo "wizard=no"
kill $P
wait $P 2> /dev/null || true
WINDOW
export XDG_RUNTIME_DIR=$W/run WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
export WINDOW_STEPS=$SRC/tests/shell/window_steps.sh
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
TMPDIR=$W/gtmp "$SRC/tests/support/ns/xvfb_session.sh" 1280x720 sh "$W/window.sh" "$W" "$XSHOT" > "$W/window.report" \
  2> "$W/xvfb.err" || true
unset XDG_RUNTIME_DIR
# The session bus's helpers may print a line of their own: only the window script's lines count.
shown=$(grep -E '^(window|wizard)=' "$W/window.report" || true)
[ "$shown" = "window=yes
wizard=yes" ] || fail "the installed window: $(cat "$W/window.report")"
took "the installed window showed the wizard"
# Every process here is this test's own: the namespace is private.
pids=$(gateway_pids)
[ -z "$pids" ] || kill $pids 2> /dev/null || true
for _ in $(seq 100); do [ -z "$(gateway_pids)" ] && break; sleep 0.1; done

# --- The application updates itself: the stand-in service announces V1 and serves its package ---
# sudo stands in by recording its arguments and input, then running the rest as the root we are.
cat > "$W/stubs/sudo" << STUB
#!/bin/sh
echo "sudo \$*" >> "$W/sudo.log"
[ "\$1" = -S ] || exit 1
shift
IFS= read -r password
printf '%s\n' "\$password" > "$W/sudo.stdin"
exec "\$@"
STUB
chmod +x "$W/stubs/sudo"
export PATH=$W/stubs:$PATH TMPDIR=$W/tmp
node "$SRC/tests/standins/update-service/server.mjs" --control "$W/routes.json" --journal "$W/journal.jsonl" \
  > "$W/standin.out" 2>&1 &
for _ in $(seq 200); do grep -q LISTENING "$W/standin.out" 2> /dev/null && break; sleep 0.05; done
CORVEL_API=$(sed -n 's/^STANDIN-UPDATE LISTENING //p' "$W/standin.out")
export CORVEL_API
[ -n "$CORVEL_API" ] || fail "no update stand-in: $(cat "$W/standin.out")"
printf '{"/api/corvel/version":{"body":{"version":"%s","deb_url":"/pkg/next.deb","changelog":["next"]}},"/pkg/next.deb":{"file":"%s"}}' \
  "$V1" "$NEXT" > "$W/routes.json"

out=$(drive check_update '{}')
case $out in
  "{\"ok\":true,\"value\":{\"has_update\":true,\"current_version\":\"$V\",\"latest_version\":\"$V1\",\"changelog\":[\"next\"],\"download_url\":\"/pkg/next.deb\",\"platform\":\"linux\",\"package_type\":\"deb\",\"need_sudo\":true,"*) ;;
  *) fail "check_update: $out" ;;
esac
install_next() {
  drive install_update '{"downloadUrl":"/pkg/next.deb","password":"pw 秘密","packageType":"deb"}' || true
}
sudo_line() {
  case $(tail -1 "$W/sudo.log") in
    "sudo -S apt-get install -y --no-remove $W/tmp/ulmaro-update-"??????"/corvel_update.deb") ;;
    *) fail "sudo: $(cat "$W/sudo.log")" ;;
  esac
}

# No repository has what the next version needs: refused as a whole, the old version stays
# installed and configured, nothing is left for apt to repair, and the answer is a failure.
out=$(install_next)
sudo_line
expect_in "$out" '{"ok":false,"error":"安装失败: '
! grep -q '"shell":"restart"' <<< "$out" || fail "restarted after a failed update: $out"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro)" "install ok installed $V"
expect "$(dpkg --audit)" ""
expect "$(drive get_app_version)" "{\"ok\":true,\"value\":\"$V\"}"
[ -z "$(ls -A "$W/tmp")" ] || fail "left in TMPDIR: $(ls -A "$W/tmp")"

# Now the local repository has it: apt fetches it and installs the update.
cp "$EXTRA" "$W/repo/"
update_local_repo
out=$(install_next)
sudo_line
grep -qxF '{"shell":"restart"}' <<< "$out" || fail "install_update: $out
$(tail -5 "$W/driver.err")"
expect "$(cat "$W/sudo.stdin")" "pw 秘密"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro)" "install ok installed $V1"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro-test-extra)" "install ok installed 1.0"
expect "$(dpkg --audit)" ""
expect "$(drive get_app_version)" "{\"ok\":true,\"value\":\"$V\"}"
[ -z "$(ls -A "$W/tmp")" ] || fail "left in TMPDIR: $(ls -A "$W/tmp")"
took "updated"

# --- apt remove leaves nothing of ours ---
apt-get remove -y ulmaro ulmaro-runtime ulmaro-test-extra > "$W/apt-remove.log" 2>&1 ||
  fail "apt-get remove: $(tail -20 "$W/apt-remove.log")"
for deb in "$DEB" "$RTDEB" "$EXTRA"; do
  dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$' > "$W/files"
  while read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then fail "left after removal: $f"; fi
  done < "$W/files"
done
left=$(find "$W"/sys/*/up -name '*ulmaro*' ! -path '*/apt/lists/*' ! -name ulmaro-test.list ! -name 99ulmaro-test)
[ -z "$left" ] || fail "left after removal: $left"
for p in ulmaro ulmaro-runtime; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2> /dev/null || true)
  case $status in "" | *" not-installed") ;; *) fail "dpkg still knows $p: $status" ;; esac
done
took "removed"
echo ok
