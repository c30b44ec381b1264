#!/usr/bin/env bash
# check-install.sh BUILD_DIR VERSION "SIZES": installs BUILD_DIR into a temporary prefix and checks the
# installed layout file by file, that the desktop entry's program and icon are there at every size,
# and that the installed driver answers VERSION.
set -euo pipefail
B=$1 V=$2 SIZES=$3
P=$(mktemp -d)
trap 'rm -rf "$P"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$B" --prefix "$P" > /dev/null

want=(bin/ulmaro bin/ulmaro-cmd share/applications/ulmaro.desktop
  share/metainfo/com.kelvane.corvel.metainfo.xml share/icons/hicolor/scalable/apps/ulmaro.svg
  share/doc/ulmaro/copyright share/doc/ulmaro/changelog.gz share/man/man1/ulmaro.1.gz
  share/man/man1/ulmaro-cmd.1.gz)
for s in $SIZES; do want+=("share/icons/hicolor/${s}x${s}/apps/ulmaro.png"); done
got=$(cd "$P" && find . ! -type d | sed 's|^\./||' | sort)
diff <(printf '%s\n' "${want[@]}" | sort) <(echo "$got") || fail "installed files differ (- wanted, + installed)"

entry=$P/share/applications/ulmaro.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$P/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
for s in $SIZES; do
  png=$P/share/icons/hicolor/${s}x${s}/apps/$icon.png
  [ -f "$png" ] || fail "no $icon.png at ${s}x${s}"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$s $s" ] || fail "${s}x${s}/apps/$icon.png is ${w}x${h}"
done

drive() { (cd "$P" && HOME=$P/home NO_COLOR=1 bin/ulmaro-cmd "$@" 2> /dev/null) || true; }
out=$(drive get_app_version)
[ "$out" = "{\"ok\":true,\"value\":\"$V\"}" ] || fail "installed driver answered: $out"
changelog=$(zcat "$P/share/doc/ulmaro/changelog.gz") || fail "the changelog does not unpack"
[[ ${changelog%%$'\n'*} == "ulmaro ($V) "* ]] || fail "the changelog's first entry is not $V"
out=$(drive --help)
case $out in "usage: ulmaro-cmd "*) ;; *) fail "ulmaro-cmd --help: $out" ;; esac

# The support folder is installed; it and the runtime folder beside the installation (the runtime
# package's place) are the driver's as well as the window's.
[ -d "$P/lib/ulmaro/support" ] || fail "no support folder installed"
mkdir -p "$P/lib/ulmaro/runtime/openclaw"
out=$(drive get_support_status)
case $out in
  "{\"ok\":true,\"value\":{\"actions\":[],\"available\":true,\"dir\":\"$P/lib/ulmaro/support\",\"terminal\":"*) ;;
  *) fail "installed driver's support folder: $out" ;;
esac
out=$(drive install_corvel_chrome)
expected="{\"ok\":false,\"error\":\"安装包里没有乌玛罗浏览器控件：$P/lib/ulmaro/runtime/ulmaro-chrome\"}"
[ "$out" = "$expected" ] || fail "installed driver's runtime folder: $out"
echo ok
