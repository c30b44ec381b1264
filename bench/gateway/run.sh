#!/usr/bin/env bash
# bench/gateway/run.sh [BUILD_DIR]: the C++ gateway client and a Node.js "ws" client against the same
# loopback benchmark peer; prints each figure and the ratio (> 1: the C++ client is better).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
export WS_MODULE_DIR=$here/../../tests/standins/gateway/node_modules
[ -d "$WS_MODULE_DIR/ws" ] || { echo "run scripts/setup first (needs the ws package)" >&2; exit 2; }
pin() { if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then taskset -c "$1" "${@:2}"; else "${@:2}"; fi; }

tmp=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
pin 0 node "$here/server.mjs" 0 > "$tmp/server.out" &
server=$!
for _ in $(seq 400); do grep -q '^port ' "$tmp/server.out" && break; sleep 0.05; done
url="ws://127.0.0.1:$(awk '/^port /{print $2}' "$tmp/server.out")"

SPDLOG_LEVEL=warn pin 1-2 "$build/bench/gateway-bench" "$url" > "$tmp/cpp.out"
pin 1 node "$here/node_client.mjs" "$url" > "$tmp/node.out"

printf '%-16s %14s %14s %8s\n' figure c++ node ratio
join <(sort "$tmp/cpp.out") <(sort "$tmp/node.out") | while read -r name cpp node; do
  case $name in
    latency_*) ratio=$(awk -v a="$cpp" -v b="$node" 'BEGIN{printf "%.2f", b/a}') ;;
    *) ratio=$(awk -v a="$cpp" -v b="$node" 'BEGIN{printf "%.2f", a/b}') ;;
  esac
  printf '%-16s %14s %14s %8s\n' "$name" "$cpp" "$node" "$ratio"
done
