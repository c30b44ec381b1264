#!/usr/bin/env bash
# bench/gateway/run.sh [BUILD_DIR] [ROUNDS]: the C++ gateway client and a Node.js "ws" client against
# the same loopback benchmark peer. The peer builds every burst before it listens; the two clients
# take turns over ROUNDS rounds (default 6), the C++ client first in half of them. Prints each
# round's figures, then per figure the medians and the median of the per-round ratios (> 1: the
# C++ client is better), which is what the targets are judged on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
rounds=${2:-6}
export WS_MODULE_DIR=$here/../../tests/standins/gateway/node_modules
[ -d "$WS_MODULE_DIR/ws" ] || { echo "run scripts/setup first (needs the ws package)" >&2; exit 2; }
pinned() { [ "$(nproc)" -ge 3 ] && command -v taskset >/dev/null; }

tmp=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
# Started directly (taskset execs node), so $! is the server itself.
if pinned; then taskset -c 0 node "$here/server.mjs" 0 > "$tmp/server.out" & else node "$here/server.mjs" 0 > "$tmp/server.out" & fi
server=$!
for _ in $(seq 1200); do grep -q '^port ' "$tmp/server.out" && break; sleep 0.05; done
grep -q '^port ' "$tmp/server.out" || { echo "benchmark peer did not start" >&2; exit 1; }
url="ws://127.0.0.1:$(awk '/^port /{print $2}' "$tmp/server.out")"

run_cpp() { if pinned; then SPDLOG_LEVEL=warn taskset -c 1-2 "$build/bench/gateway-bench" "$url"; else SPDLOG_LEVEL=warn "$build/bench/gateway-bench" "$url"; fi; }
run_node() { if pinned; then taskset -c 1-2 node "$here/node_client.mjs" "$url"; else node "$here/node_client.mjs" "$url"; fi; }

# Lower is better for latency and CPU per frame: their ratio is node/c++; else c++/node.
ratio() { case $1 in latency_*|cpu_*) awk -v a="$2" -v b="$3" 'BEGIN{printf "%.2f", b/a}' ;; *) awk -v a="$2" -v b="$3" 'BEGIN{printf "%.2f", a/b}' ;; esac; }

for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then run_cpp > "$tmp/cpp.$r"; run_node > "$tmp/node.$r"; first=c++;
  else run_node > "$tmp/node.$r"; run_cpp > "$tmp/cpp.$r"; first=node; fi
  echo "round $r ($first first):"
  join <(sort "$tmp/cpp.$r") <(sort "$tmp/node.$r") | while read -r name cpp node; do
    printf '  %-22s %12s %12s %8s\n' "$name" "$cpp" "$node" "$(ratio "$name" "$cpp" "$node")"
    echo "$name $cpp $node $(ratio "$name" "$cpp" "$node")" >> "$tmp/all"
  done
done

median() { sort -g | awk '{v[NR]=$1} END{if (NR==0) print "-"; else if (NR%2) print v[(NR+1)/2]; else printf "%.2f\n", (v[NR/2]+v[NR/2+1])/2}'; }
echo
echo "medians over $rounds rounds (ratio: median of the per-round ratios, > 1 = C++ better)"
printf '%-22s %12s %12s %8s\n' figure c++ node ratio
for name in $(awk '{print $1}' "$tmp/all" | sort -u); do
  cpp=$(awk -v n="$name" '$1==n{print $2}' "$tmp/all" | median)
  node=$(awk -v n="$name" '$1==n{print $3}' "$tmp/all" | median)
  r=$(awk -v n="$name" '$1==n{print $4}' "$tmp/all" | median)
  printf '%-22s %12s %12s %8s\n' "$name" "$cpp" "$node" "$r"
done
