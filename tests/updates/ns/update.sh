# Application updates through the headless driver, inside a private pid + network + mount
# namespace, against the stand-in update service and recording stubs of sudo, lsof, fuser, pgrep
# and rpm first on PATH: nothing is installed and no process outside the namespace is signalled.
#   unshare --pid --net --fork --mount-proc --kill-child bash update.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"

# Each stub appends its name and arguments to order.log. sudo also keeps its standard input, the
# mode of the package's folder and the package's checksum, and refuses while sudo.refuse exists.
for tool in lsof fuser pgrep; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/order.log"\nexit 0\n' "$tool" "$W" > "$W/stubs/$tool"
done
cat > "$W/stubs/rpm" <<STUB
#!/bin/sh
echo "rpm \$*" >> "$W/order.log"
for f in "\$@"; do :; done
if grep -q CORRUPT "\$f"; then echo "\$f: DIGESTS NOT OK" >&2; exit 1; fi
echo "\$f: digests OK"
STUB
cat > "$W/stubs/sudo" <<STUB
#!/bin/sh
echo "sudo \$*" >> "$W/order.log"
cat > "$W/sudo.stdin"
for f in "\$@"; do :; done
stat -c %a "\$(dirname "\$f")" > "$W/sudo.mode"
sha256sum "\$f" | cut -d' ' -f1 > "$W/sudo.sha"
[ -f "$W/sudo.refuse" ] || exit 0
echo "Sorry, try again." >&2
exit 1
STUB
chmod +x "$W"/stubs/*
[ "$(command -v sudo)" = "$W/stubs/sudo" ] || fail "sudo is not the stub: $(command -v sudo)"
[ "$(command -v rpm)" = "$W/stubs/rpm" ] || fail "rpm is not the stub"
export TMPDIR=$W/tmp
mkdir -p "$TMPDIR" "$W/srv" "$W/ro"
: > "$W/order.log"

# apt's simulation is the real apt-get, reading a state of its own: one installed package,
# ulmaro-victim, and no package sources. The machine's package state is never read or written.
A=$W/apt
mkdir -p "$A/state/lists/partial" "$A/cache/archives/partial" "$A/etc/apt.conf.d" "$A/etc/preferences.d" \
  "$A/etc/sources.list.d" "$A/log"
printf 'Package: ulmaro-victim\nStatus: install ok installed\nMaintainer: Test <test@example.invalid>\nArchitecture: all\nVersion: 1.0\nDescription: throwaway\n\n' \
  > "$A/state/status"
: > "$A/state/extended_states"
printf 'Dir::State "%s/state";\nDir::State::status "%s/state/status";\nDir::Cache "%s/cache";\nDir::Etc "%s/etc";\nDir::Log "%s/log";\n' \
  "$A" "$A" "$A" "$A" "$A" > "$A/apt.conf"
export APT_CONFIG=$A/apt.conf

# The stand-in update service.
node "$SRC/tests/standins/update-service/server.mjs" --control "$W/routes.json" --journal "$W/journal.jsonl" \
  > "$W/standin.out" 2>&1 &
for _ in $(seq 200); do grep -q LISTENING "$W/standin.out" 2>/dev/null && break; sleep 0.05; done
ORIGIN=$(sed -n 's/^STANDIN-UPDATE LISTENING //p' "$W/standin.out")
[ -n "$ORIGIN" ] || fail "no update stand-in: $(cat "$W/standin.out")"
export CORVEL_API=$ORIGIN
routes() { printf '%s' "$1" > "$W/routes.json"; }

# One driver run; its output lines go to standard output, its exit status to $W/status.
drive() {
  local rc=0
  (cd "$W/app" && ./ulmaro-cmd "$@" 2>> "$W/driver.err") || rc=$?
  echo "$rc" > "$W/status"
}
expect() { [ "$1" = "$2" ] || fail "expected: $2
got: $1"; }
expect_prefix() { case $1 in "$2"*) ;; *) fail "expected a line starting: $2
got: $1" ;; esac; }
journal_count() { grep -cF "\"path\":\"$1\"" "$W/journal.jsonl" || true; }
untouched() {  # nothing reached the gateway or an installer
  [ ! -s "$W/order.log" ] || fail "$1: $(cat "$W/order.log")"
}

# --- Platform and version check ---
out=$(drive get_platform '{}')
expect "$out" '{"ok":true,"value":{"platform":"linux","package_type":"deb","need_sudo":true}}'

V=/api/corvel/version
routes "{\"$V\":{\"body\":{\"version\":\"1.10.0\",\"deb_url\":\"/pkg/u.deb\",\"changelog\":[\"a\"]}}}"
out=$(drive check_update '{}')
expect "$out" '{"ok":true,"value":{"has_update":true,"current_version":"1.5.0","latest_version":"1.10.0","changelog":["a"],"download_url":"/pkg/u.deb","platform":"linux","package_type":"deb","need_sudo":true,"deb_url":"/pkg/u.deb","rpm_url":null,"appimage_url":null,"macos_dmg_url":null,"windows_exe_url":null,"windows_msi_url":null,"windows_setup_url":null,"windows_update_url":null}}'
while IFS='|' read -r route want; do
  routes "{\"$V\":$route}"
  out=$(drive check_update '{}')
  expect_prefix "$out" "{\"ok\":false,\"error\":\"$want"
done <<'ROWS'
{"status":304}|服务器返回 304 Not Modified"}
{"status":204}|解析失败: 
{"raw":"{\"version\":\"1.10.0\",\"version\":\"1.0.0\",\"deb_url\":\"/u.deb\"}"}|解析失败: 
{"body":{"version":"1.10.0","appimage_url":"/u.AppImage"}}|该平台 (linux) 暂无安装包，请联系管理员"}
ROWS
out=$(CORVEL_API=http://127.0.0.1:1 drive check_update '{}')
expect_prefix "$out" '{"ok":false,"error":"网络错误: '
routes "{\"/$V\":{\"body\":{\"version\":\"1.0.0\",\"deb_url\":\"/u.deb\"}}}"
out=$(CORVEL_API=$ORIGIN/ drive check_update '{}')
expect_prefix "$out" '{"ok":true,"value":{"has_update":false,'
[ "$(journal_count "//api/corvel/version")" = 1 ] || fail "no double-slash request: $(cat "$W/journal.jsonl")"

# --- Download failures: nothing reaches the gateway or an installer ---
install() { drive install_update "{\"downloadUrl\":\"$1\",\"password\":\"pw\",\"packageType\":\"$2\"}"; }
routes '{"/pkg/404":{"status":404,"raw":"missing"}}'
out=$(install /pkg/404 deb)
expect "$out" '{"ok":false,"error":"服务器返回错误: 404 Not Found"}'
[ "$(journal_count /pkg/404)" = 3 ] || fail "expected three GETs: $(cat "$W/journal.jsonl")"
warned=$(cat "$HOME"/.ulmaro/logs/corvel.log* | grep -c "download_file: attempt [123] failed: 服务器返回错误: 404 Not Found" || true)
[ "$warned" = 3 ] || fail "expected three WARN lines, found $warned"
grep -q "WARN.*download_file: attempt 3 failed" "$HOME"/.ulmaro/logs/corvel.log* || fail "attempt lines are not WARN"

routes '{"/pkg/html":{"raw":"<!DOCTYPE html><html>not a package</html>"}}'
out=$(install /pkg/html deb)
expect "$out" '{"ok":false,"error":"下载包格式不对（deb 的魔数不匹配，前 8 字节: 3C 21 44 4F 43 54 59 50）——已中止安装，未交给安装器"}'
untouched "an HTML page"

routes '{"/pkg/short":{"raw":"hello","chunked":true,"contentLength":100}}'
out=$(install /pkg/short deb)
expect "$out" '{"ok":false,"error":"文件不完整: 预期 100 字节, 实际下载 5 字节"}'
untouched "a short body"

# --- A real package, checked by dpkg-deb, installed through the stub sudo ---
mkdir -p "$W/debroot/DEBIAN"
printf 'Package: ulmaro-update-test\nVersion: 1.10.0\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nDescription: throwaway\n' \
  > "$W/debroot/DEBIAN/control"
dpkg-deb --build "$W/debroot" "$W/srv/u.deb" > /dev/null
routes "{\"/pkg/u.deb\":{\"file\":\"$W/srv/u.deb\"}}"
out=$(drive install_update '{"downloadUrl":"/pkg/u.deb","password":"pw-秘密 $(x)","packageType":"deb"}')
expect "$(cat "$W/status")" 0
expect "$(echo "$out" | grep -c '^{"shell":"restart"}$')" 1
lsof_at=$(grep -n '^lsof ' "$W/order.log" | sed -n 1p | cut -d: -f1)
sudo_line=$(grep -n '^sudo ' "$W/order.log")
[ -n "$lsof_at" ] && [ "$lsof_at" -lt "${sudo_line%%:*}" ] || fail "gateway not stopped before sudo: $(cat "$W/order.log")"
case ${sudo_line#*:} in
  "sudo -S apt-get install -y --no-remove $W/tmp/ulmaro-update-"??????"/corvel_update.deb") ;;
  *) fail "sudo line: $sudo_line" ;;
esac
expect "$(cat "$W/sudo.mode")" 700
expect "$(cat "$W/sudo.sha")" "$(sha256sum "$W/srv/u.deb" | cut -d' ' -f1)"
printf 'pw-秘密 $(x)\n' | cmp -s - "$W/sudo.stdin" || fail "sudo's input: $(od -c "$W/sudo.stdin")"
[ -z "$(ls -A "$W/tmp")" ] || fail "left in TMPDIR: $(ls -A "$W/tmp")"
! grep -rqF 'pw-秘密' "$HOME/.ulmaro/logs" "$W/driver.err" || fail "the password reached a log"

# --- An update that conflicts with an installed package: refused with its name, before the gateway
# is stopped ---
: > "$W/order.log"
printf 'Conflicts: ulmaro-victim\n' >> "$W/debroot/DEBIAN/control"
dpkg-deb --build "$W/debroot" "$W/srv/c.deb" > /dev/null
routes "{\"/pkg/u.deb\":{\"file\":\"$W/srv/u.deb\"},\"/pkg/c.deb\":{\"file\":\"$W/srv/c.deb\"}}"
out=$(drive install_update '{"downloadUrl":"/pkg/c.deb","password":"pw","packageType":"deb"}')
expect "$out" '{"ok":false,"error":"安装失败: 此更新会卸载其他已安装的软件包（ulmaro-victim），已取消安装"}'
untouched "an update that removes another package"
grep -q '^Status: install ok installed$' "$A/state/status" || fail "the simulation changed apt's state"

# --- deb failures ---
: > "$W/order.log"
touch "$W/sudo.refuse"
out=$(drive install_update '{"downloadUrl":"/pkg/u.deb","password":"wrong","packageType":"deb"}')
expect "$out" '{"ok":false,"error":"安装失败: Sorry, try again.\n"}'
rm "$W/sudo.refuse"
grep -q '^lsof ' "$W/order.log" || fail "the gateway was not stopped before sudo"

: > "$W/order.log"
printf '!<arch>\njunk that is no archive member' > "$W/srv/junk.deb"
routes "{\"/pkg/junk.deb\":{\"file\":\"$W/srv/junk.deb\"}}"
out=$(install /pkg/junk.deb deb)
expect_prefix "$out" '{"ok":false,"error":"安装包校验失败（dpkg-deb --info）：'
untouched "a broken archive"

# --- Refused before any request ---
lines=$(wc -l < "$W/journal.jsonl")
for kind in dmg exe msi AppImage; do
  out=$(install /pkg/u.deb "$kind")
  expect "$out" "{\"ok\":false,\"error\":\"不支持的包类型: $kind\"}"
done
out=$(install http://example.invalid/u.deb deb)
expect "$out" '{"ok":false,"error":"下载地址必须使用 https：http://example.invalid/u.deb"}'
expect "$(wc -l < "$W/journal.jsonl")" "$lines"
untouched "refusals"
routes '{"/pkg/away":{"redirect":"http://example.invalid/"}}'
out=$(install /pkg/away deb)
expect_prefix "$out" '{"ok":false,"error":"下载失败: '
case $out in *'http://example.invalid/'*) ;; *) fail "the refusal does not name the address: $out" ;; esac
untouched "a redirect away"

# --- AppImage: replaced in place, then restarted into ---
cp /bin/true "$W/srv/new.AppImage"
printf '#!/bin/sh\necho old\n' > "$W/ro/old.AppImage"
chmod 755 "$W/ro/old.AppImage"
routes "{\"/pkg/new.AppImage\":{\"file\":\"$W/srv/new.AppImage\"}}"
out=$(APPIMAGE=$W/ro/old.AppImage install /pkg/new.AppImage appimage)
grep -qxF '{"ok":true,"value":"installed"}' <<< "$out" || fail "appimage answer: $out"
grep -qxF "{\"shell\":\"restart\",\"program\":\"$W/ro/old.AppImage\"}" <<< "$out" || fail "appimage restart: $out"
expect "$(cat "$W/status")" 0
cmp -s "$W/ro/old.AppImage" /bin/true || fail "the AppImage was not replaced"
test -x "$W/ro/old.AppImage" || fail "the new AppImage is not executable"
[ "$(ls -A "$W/ro")" = old.AppImage ] || fail "left beside the AppImage: $(ls -A "$W/ro")"

cp /bin/false "$W/srv/new.AppImage"
mount --bind "$W/ro" "$W/ro"
mount -o remount,bind,ro "$W/ro"
before=$(sha256sum < "$W/ro/old.AppImage")
out=$(APPIMAGE=$W/ro/old.AppImage install /pkg/new.AppImage appimage)
expect_prefix "$out" '{"ok":false,"error":"复制新 AppImage 失败: '
expect "$(sha256sum < "$W/ro/old.AppImage")" "$before"
umount "$W/ro"

out=$(install /pkg/new.AppImage appimage)
expect_prefix "$out" '{"ok":false,"error":"未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法自动替换，请手动安装：'
! grep -q '"shell"' <<< "$out" || fail "restart without an AppImage: $out"
kept=$(echo "$out" | sed 's/.*请手动安装：\(.*\)"}$/\1/')
cmp -s "$kept" /bin/false && test -x "$kept" || fail "the download was not kept for the user: $kept"
rm -rf "$W/tmp"/*

# --- rpm: checked by rpm itself, then the gateway, then sudo rpm -i --force ---
: > "$W/order.log"
printf '\355\253\356\333 rpm package' > "$W/srv/u.rpm"
routes "{\"/pkg/u.rpm\":{\"file\":\"$W/srv/u.rpm\"}}"
out=$(install /pkg/u.rpm rpm)
expect "$(echo "$out" | grep -c '^{"shell":"restart"}$')" 1
mapfile -t calls < "$W/order.log"
case "${calls[0]}|${calls[1]}|${calls[-1]}" in
  "rpm -K --nosignature $W/tmp/ulmaro-update-"*"/corvel_update.rpm|lsof "*"|sudo -S rpm -i --force $W/tmp/ulmaro-update-"*"/corvel_update.rpm") ;;
  *) fail "rpm order: $(cat "$W/order.log")" ;;
esac
: > "$W/order.log"
printf '\355\253\356\333 CORRUPT' > "$W/srv/u.rpm"
out=$(install /pkg/u.rpm rpm)
expect_prefix "$out" '{"ok":false,"error":"安装包校验失败（rpm -K --nosignature）：'
grep -qv '^rpm ' "$W/order.log" && fail "went on after a failed check: $(cat "$W/order.log")"
echo ok
