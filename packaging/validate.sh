#!/bin/sh
# validate.sh TOOL FILE: Debian's validator of desktop entries (desktop-file-validate) or of AppStream
# metadata (appstreamcli) on FILE. Any complaint fails, warnings too (desktop-file-validate exits 0
# on those). Exits 77, which CTest counts as skipped, where TOOL is not installed.
tool=$1 file=$2
command -v "$tool" > /dev/null || { echo "$tool is not installed"; exit 77; }
case $tool in
  desktop-file-validate)
    out=$(desktop-file-validate "$file" 2>&1) || { echo "$out"; exit 1; }
    [ -z "$out" ] || { echo "$out"; exit 1; } ;;
  appstreamcli) exec appstreamcli validate --no-net "$file" ;;
  *) echo "validate.sh: unknown tool $tool"; exit 2 ;;
esac
