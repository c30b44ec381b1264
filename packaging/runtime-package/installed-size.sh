#!/usr/bin/env bash
# installed-size.sh DIR: the Installed-Size of a package whose files are DIR's, in KiB, counted as
# dpkg-gencontrol counts it: each file's size rounded up to a KiB, and one KiB for each folder and
# link. A folder's own size on disk is left out: it depends on the file system and on what the folder
# once held (a folder that had more entries stays larger), so the same files would give other sizes.
set -euo pipefail
find "$1" -mindepth 1 \( -type f -printf 'f %s\n' \) -o -printf 'o\n' |
  awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib + 0 }'
