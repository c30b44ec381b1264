# The Debian package of this build on a private copy of the system, inside a private pid + network +
# mount namespace: /usr, /etc and /var are overlays whose changes live in a tmpfs that dies with the
# namespace, so dpkg and apt never touch this machine's files or package database.
#   unshare --pid --net --fork --mount-proc --kill-child bash package.sh WORK ULMARO_CMD SOURCE_DIR
# Installs the package with apt, lets the installed application update itself to a package one
# version up (served by the stand-in update service, installed through a stand-in sudo and dpkg), and
# removes it again.
set -euo pipefail
W=$1 CMD=$2 SRC=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "expected: $2
got: $1"; }
[ "$$" = 1 ] || fail "not the first process of a private pid namespace"
case $W in /usr/* | /etc/* | /var/*) fail "the work folder must lie outside the overlaid /usr, /etc and /var" ;; esac
ip link set lo up
export HOME=$W/home NO_COLOR=1 DEBIAN_FRONTEND=noninteractive
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR OPENCLAW_HOME
mkdir -p "$HOME" "$W/pkg" "$W/srv" "$W/stubs" "$W/tmp"

# --- The package, by the build's own CPack configuration, and one a version up ---
cpack -G DEB --config "$(dirname "$CMD")/CPackConfig.cmake" -B "$W/pkg" > "$W/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$W/cpack.log")"
V=$(cd "$W" && "$CMD" get_app_version 2> /dev/null | sed -n 's/^{"ok":true,"value":"\(.*\)"}$/\1/p')
DEB=$W/pkg/ulmaro_${V}_amd64.deb
[ -f "$DEB" ] || fail "no $DEB for the driver's version $V: $(ls "$W/pkg")"
expect "$(dpkg-deb -f "$DEB" Package Version Architecture)" "Package: ulmaro
Version: $V
Architecture: amd64"
depends=$(dpkg-deb -f "$DEB" Depends)
for want in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 "libayatana-appindicator3-1 | libappindicator3-1"; do
  case $depends in *"$want"*) ;; *) fail "Depends lacks $want: $depends" ;; esac
done
# Only the version differs: the same files, repacked.
V1=${V%.*}.$((${V##*.} + 1))
dpkg-deb -R "$DEB" "$W/repack"
sed -i "s/^Version: .*/Version: $V1/" "$W/repack/DEBIAN/control"
NEXT=$W/srv/ulmaro_${V1}_amd64.deb
dpkg-deb -Zgzip -z1 --root-owner-group -b "$W/repack" "$NEXT" > /dev/null
rm -rf "$W/repack"

# --- The private system ---
mkdir -p "$W/sys"
mount -t tmpfs tmpfs "$W/sys"
for d in usr etc var; do
  mkdir -p "$W/sys/$d/up" "$W/sys/$d/work"
  if ! mount -t overlay overlay -o "lowerdir=/$d,upperdir=$W/sys/$d/up,workdir=$W/sys/$d/work" "/$d"; then
    echo "SKIP: overlay mounts are not permitted here"
    exit 0
  fi
done
[ -z "$(find "$W"/sys/*/up -name '*ulmaro*')" ] || fail "this machine already has ulmaro installed"

# --- apt install ./ulmaro_<version>_amd64.deb (nothing to download: the loopback is all there is) ---
apt-get install -y --no-install-recommends "$DEB" > "$W/apt-install.log" 2>&1 ||
  fail "apt-get install: $(tail -20 "$W/apt-install.log")"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro)" "install ok installed $V"
for f in /usr/bin/ulmaro /usr/bin/ulmaro-cmd /usr/share/applications/ulmaro.desktop \
  /usr/share/icons/hicolor/256x256/apps/ulmaro.png /usr/share/icons/hicolor/scalable/apps/ulmaro.svg; do
  [ -f "$f" ] || fail "not installed: $f"
done
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate /usr/share/applications/ulmaro.desktop 2>&1) || fail "installed desktop entry: $out"
  [ -z "$out" ] || fail "installed desktop entry: $out"
fi
expect "$(cd "$W" && /usr/bin/ulmaro-cmd get_app_version 2> /dev/null)" "{\"ok\":true,\"value\":\"$V\"}"

# --- The application updates itself: the stand-in service announces V1 and serves its package ---
# sudo stands in by recording its arguments and input, then running the rest as the root we are.
cat > "$W/stubs/sudo" <<STUB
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

out=$(cd "$W" && /usr/bin/ulmaro-cmd check_update '{}' 2>> "$W/driver.err")
case $out in
  "{\"ok\":true,\"value\":{\"has_update\":true,\"current_version\":\"$V\",\"latest_version\":\"$V1\",\"changelog\":[\"next\"],\"download_url\":\"/pkg/next.deb\",\"platform\":\"linux\",\"package_type\":\"deb\",\"need_sudo\":true,"*) ;;
  *) fail "check_update: $out" ;;
esac
rc=0
out=$(cd "$W" && /usr/bin/ulmaro-cmd install_update \
  '{"downloadUrl":"/pkg/next.deb","password":"pw 秘密","packageType":"deb"}' 2>> "$W/driver.err") || rc=$?
expect "$rc" 0
echo "$out" | grep -qxF '{"shell":"restart"}' || fail "install_update: $out
$(tail -5 "$W/driver.err")"
case $(cat "$W/sudo.log") in
  "sudo -S apt-get install -y $W/tmp/ulmaro-update-"??????"/corvel_update.deb") ;;
  *) fail "sudo: $(cat "$W/sudo.log")" ;;
esac
expect "$(cat "$W/sudo.stdin")" "pw 秘密"
expect "$(dpkg-query -W -f='${Status} ${Version}' ulmaro)" "install ok installed $V1"
expect "$(cd "$W" && /usr/bin/ulmaro-cmd get_app_version 2> /dev/null)" "{\"ok\":true,\"value\":\"$V\"}"
[ -z "$(ls -A "$W/tmp")" ] || fail "left in TMPDIR: $(ls -A "$W/tmp")"

# --- apt remove leaves nothing of ours ---
apt-get remove -y ulmaro > "$W/apt-remove.log" 2>&1 || fail "apt-get remove: $(tail -20 "$W/apt-remove.log")"
dpkg-deb -c "$DEB" | awk '{print substr($6, 2)}' | grep -v '/$' > "$W/files"
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "left after removal: $f"; fi
done < "$W/files"
left=$(find "$W"/sys/*/up -name '*ulmaro*')
[ -z "$left" ] || fail "left after removal: $left"
status=$(dpkg-query -W -f='${Status}' ulmaro 2> /dev/null || true)
case $status in "" | *" not-installed") ;; *) fail "dpkg still knows ulmaro: $status" ;; esac
echo ok
