#!/usr/bin/env bash
# check-compiled-in.sh BUILD_DIR COMPILED_IN: every system header the shipped programs' objects were compiled
# from belongs to a package whose library they link (the package's copyright is then that library's), or lies
# under a folder that COMPILED_IN names (the libraries whose code the headers themselves put into our programs,
# which the package's copyright names with their licences). A header-only package that is in neither place fails
# the check, naming it, so a new one cannot reach the programs without its licence in the copyright.
set -euo pipefail
build=$1 list=$2

# The objects of ulmaro and ulmaro-cmd (not the tests' or the build tools').
shipped='^CMakeFiles/(ulmaro_core|ulmaro_shell|ulmaro|ulmaro-cmd|ulmaro_icon_table)\.dir/'
headers=$(mktemp) && trap 'rm -f "$headers"' EXIT
if [ -f "$build/build.ninja" ]; then
  (cd "$build" && ninja -t deps) |
    awk -v re="$shipped" '/^[^ ]/ { keep = ($1 ~ re) } keep && /^ +\// { print $1 }' > "$headers"
else
  # Make keeps each object's dependencies in a file beside it.
  find "$build/CMakeFiles" -name '*.o.d' | grep -E "^$build/${shipped#^}" |
    xargs -r cat | sed 's/[ \\]\+/\n/g' | grep '^/' > "$headers" || true
fi
[ -s "$headers" ] || { echo "FAIL: no dependencies of the shipped objects found under $build (not built?)" >&2; exit 1; }

# Declarations and constants only, no code of theirs ends up in a program: the kernel's user-space interface
# (under its system-call exception) and the X protocol's definitions.
interface_only=" linux-libc-dev x11proto-dev "
folders=$(grep -v '^#' "$list" | awk -F'\t' 'NF >= 2 { print $2 }')
grep "^/usr/" "$headers" | sort -u | xargs -r realpath -e | sort -u |
  xargs -r dpkg -S 2>/dev/null | sed 's/: /\t/' > "$headers.owned" || true
declare -A has_library=() unplaced=()
while IFS=$'\t' read -r pkgs path; do
  pkg=${pkgs%%,*}
  pkg=${pkg%%:*}
  [[ $interface_only == *" $pkg "* ]] && continue
  if [ -z "${has_library[$pkg]:-}" ]; then
    # The whole list first: a grep that leaves at its first match would cut dpkg's pipe, and under pipefail
    # the killed writer's status would read as "no library".
    files=$(dpkg -L "$pkg") || { echo "FAIL: dpkg -L $pkg failed" >&2; exit 1; }
    if grep -qE '\.so(\.[0-9.]+)?$' <<< "$files"; then has_library[$pkg]=yes; else has_library[$pkg]=no; fi
  fi
  [ "${has_library[$pkg]}" = yes ] && continue
  placed=no
  while read -r folder; do
    [ -n "$folder" ] && [[ $path == "$folder"/* ]] && placed=yes && break
  done <<< "$folders"
  [ $placed = yes ] || unplaced[$pkg]="$path"
done < "$headers.owned"
rm -f "$headers.owned"
if [ ${#unplaced[@]} -gt 0 ]; then
  for pkg in "${!unplaced[@]}"; do
    echo "FAIL: $pkg has no library of its own, so its headers' code is compiled in (e.g. ${unplaced[$pkg]}), and $list names no folder of it: add it with its licence" >&2
  done
  exit 1
fi
echo "compiled in from headers, all named in $(basename "$list"): $(echo "$folders" | tr '\n' ' ')"
