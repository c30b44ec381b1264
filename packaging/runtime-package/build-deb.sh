#!/usr/bin/env bash
# build-deb.sh RUNTIME_DIR OUT_DIR [COMPRESSION]: packs the runtime folder that scripts/runtime
# assembled (Node.js, the gateway openclaw and its production dependencies) as the Debian package
# OUT_DIR/ulmaro-runtime_<version>_amd64.deb, installed as /usr/lib/ulmaro/runtime. The version is
# the first entry of this folder's changelog and must name the gateway the folder carries.
# COMPRESSION is dpkg-deb's (xz by default; the package test packs with none, which is faster).
# Nothing is downloaded and the runtime folder is only read: the staging tree is a copy of it. With SOURCE_DATE_EPOCH set (scripts/package
# takes the last commit's time) the same runtime gives the same bytes.
set -euo pipefail
RT=$(cd "$1" && pwd) OUT=$2 Z=${3:-xz}
HERE=$(cd "$(dirname "$0")" && pwd)
fail() { echo "build-deb.sh: $*" >&2; exit 1; }
node=$RT/node/bin/node
[ -x "$node" ] && [ -f "$RT/node/LICENSE" ] && [ -f "$RT/openclaw/openclaw.mjs" ] && [ -x "$RT/bin/openclaw" ] || fail "$RT is no runtime folder"

version=$(sed -n '1s/^ulmaro-runtime (\([^)]*\)).*/\1/p' "$HERE/changelog")
gateway=$("$node" -p 'require(process.argv[1]).version' "$RT/openclaw/package.json")
[ "${version%-*}" = "$gateway" ] ||
  fail "the changelog's version $version is not the runtime's gateway $gateway: add a changelog entry"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$HERE/changelog" -S Timestamp)}

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
root=$OUT/ulmaro-runtime-root
rm -rf "$root"
mkdir -p "$root/DEBIAN" "$root/usr/lib/ulmaro" "$root/usr/share/doc/ulmaro-runtime" "$root/usr/share/lintian/overrides"
trap 'rm -rf "$root"' EXIT
dest=$root/usr/lib/ulmaro/runtime
# A copy, not hard links: the runtime cache is shared, and another process linking the same files
# changes their status while tar reads them ("file changed as we read it").
cp -a --reflink=auto "$RT" "$dest"

# What the staging tree changes is first made a file of its own (never written through a link the
# copy may have kept).
own() { cp -p "$1" "$1.own" && mv "$1.own" "$1"; }
# Prebuilt modules for other systems and processors are never loaded here (each package picks its
# own by platform at run time): ELF objects for other processors or for musl, macOS and Windows
# libraries. Shared objects are stripped as Debian strips its own (their dynamic symbols stay); the
# interpreter too. Other programs are left whole: a vendor's single-file program carries its
# payload after the ELF image. A file marked executable that is no program is made plain.
find "$dest" -type f \( -perm /111 -o -name '*.node' -o -name '*.so' -o -name '*.so.*' -o -name '*.dylib' -o -name '*.dll' \) -print0 |
  xargs -0 -r file -N -F $'\t' | while IFS=$'\t' read -r f kind; do
    case $kind in
      " ELF 64-bit LSB shared object, x86-64, "*)
        case $f in
          *musl*) rm -f "$f" ;;
          *) own "$f" && strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" && chmod 0644 "$f" ;;
        esac ;;
      " ELF 64-bit LSB executable, x86-64, "* | " ELF 64-bit LSB pie executable, x86-64, "*)
        if [ "$f" = "$dest/node/bin/node" ]; then
          own "$f" && strip --remove-section=.comment --remove-section=.note "$f"
        fi ;;
      " ELF "* | " Mach-O "* | " PE32"*) rm -f "$f" ;;
      *)
        if [ "$(head -c2 "$f" | tr -d '\0')" != '#!' ]; then
          own "$f" && chmod 0644 "$f"
        fi ;;
    esac
  done
# Every file is 0644 or 0755 (a few packages ship 0744 or 0754).
find "$dest" -type f ! -perm 0644 ! -perm 0755 -print0 | while IFS= read -r -d '' f; do
  own "$f"
  if [ -x "$f" ]; then chmod 0755 "$f"; else chmod 0644 "$f"; fi
done
# The packages' development files (lint settings, npm's and git's lists) have no use at run time.
find "$dest" -type f \( -name '.eslintrc*' -o -name '.npmignore' -o -name '.gitignore' -o -name '.gitattributes' \) -delete
# Folders left empty by that are no use either.
find "$dest" -mindepth 1 -type d -empty -delete

# --- Documents: the licences, the changelog, what lintian is told and why ---
gzip -9n -c "$HERE/changelog" > "$root/usr/share/doc/ulmaro-runtime/changelog.Debian.gz"
cp "$HERE/lintian-overrides" "$root/usr/share/lintian/overrides/ulmaro-runtime"
# Made from every package.json in the staged tree, so it covers exactly what is shipped; it stops
# the build at a package whose licence it cannot place.
"$node" "$HERE/copyright.mjs" "$dest" "$HERE/../licenses" "$HERE/../runtime/leave-out" \
  > "$root/usr/share/doc/ulmaro-runtime/copyright" || fail "the copyright file: see above"

# --- The control file: the libraries the ELF files need, worked out by dpkg-shlibdeps ---
mkdir -p "$OUT/shlibs/debian"
printf 'Source: ulmaro-runtime\n\nPackage: ulmaro-runtime\nArchitecture: amd64\n' > "$OUT/shlibs/debian/control"
mapfile -t elves < <(find "$dest" -type f \( -perm /111 -o -name '*.node' -o -name '*.so' -o -name '*.so.*' \) -print0 |
  xargs -0 -r file -N -F $'\t' | sed -n 's/\t ELF .*//p' | LC_ALL=C sort)
# Private libraries the modules load from their own folders.
libdirs=()
for d in $(printf '%s\n' "${elves[@]}" | grep '\.so' | xargs -r -n1 dirname | sort -u); do libdirs+=("-l$d"); done
# Its warnings (modules resolved by the interpreter at load time) are expected and kept out of
# sight; when it fails, its own words say why.
depends=$(cd "$OUT/shlibs" && dpkg-shlibdeps -O -xulmaro-runtime "${libdirs[@]}" "${elves[@]}" 2> "$OUT/shlibs/warnings" |
  sed -n 's/^shlibs:Depends=//p') || {
  grep -v ': warning: ' "$OUT/shlibs/warnings" >&2 || true
  fail "dpkg-shlibdeps failed"
}
rm -rf "$OUT/shlibs"
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
# From the files' sizes, not the folders' sizes on disk: the same files from another cache give the same figure.
size=$("$HERE/installed-size.sh" "$root/usr")
# Section net, in main: every licence in the runtime is free (copyright.mjs refuses any other).
cat > "$root/DEBIAN/control" << EOF
Package: ulmaro-runtime
Version: $version
Architecture: amd64
Maintainer: ulmaro <packages@ulmaro.example>
Installed-Size: $size
Depends: $depends
Section: net
Priority: optional
Homepage: https://openclaw.org
Description: agent gateway runtime of ulmaro (openclaw $gateway on Node.js)
 The local agent gateway openclaw $gateway that the ulmaro desktop application
 starts for the user's AI agents, with the Node.js $("$node" --version | tr -d v) it runs on and
 its production dependencies, in /usr/lib/ulmaro/runtime.
EOF
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums)

deb=$OUT/ulmaro-runtime_${version}_amd64.deb
dpkg-deb --root-owner-group -Z"$Z" -b "$root" "$deb" > /dev/null
echo "$deb"
