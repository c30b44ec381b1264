#!/usr/bin/env bash
# corvel_fetch's memory per body byte: the headless driver fetches bodies of several sizes from the
# stand-in vendor on loopback and prints, per size, the driver's peak resident memory, that peak per
# body byte, and the wall time. Bodies are made by the stand-in before the timed run starts.
#   bench/fetch/run.sh [BUILD_DIR] [SIZE_MIB...]     (defaults: build, 4 16 64)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4 16 64)
work=$(mktemp -d)
trap 'kill "$vendor" 2>/dev/null || true; rm -rf "$work"' EXIT
python3 "$src/tests/standins/vendor/vendor.py" --journal "$work/journal" --lifetime 600 > "$work/port" &
vendor=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
mkdir -p "$work/home"
printf '%8s %12s %14s %8s\n' "MiB" "peak KB" "bytes/byte" "seconds"
for mib in "${sizes[@]}"; do
  n=$((mib * 1024 * 1024))
  args="{\"req\":{\"method\":\"GET\",\"url\":\"http://127.0.0.1:$port/bytes/$n\",\"headers\":[]}}"
  HOME="$work/home" NO_PROXY='*' /usr/bin/time -f '%M %e' -o "$work/time" \
    "$build/ulmaro-cmd" corvel_fetch "$args" > "$work/out" 2> /dev/null || true
  grep -q '"ok":true' "$work/out" || { echo "$mib MiB: $(head -c 200 "$work/out")"; continue; }
  read -r kb secs < "$work/time"
  printf '%8s %12s %14s %8s\n' "$mib" "$kb" "$(awk -v k="$kb" -v n="$n" 'BEGIN{printf "%.1f", k*1024/n}')" "$secs"
done
