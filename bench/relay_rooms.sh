#!/usr/bin/env bash
# Runs bench_relay_rooms against a fresh velmora-relay on 127.0.0.1 with the
# open-files limit raised as far as this machine allows for both processes.
# Usage: bench/relay_rooms.sh [ROOMS] [PHONES] [PERIOD_S] [ROUNDS]  (defaults 1000 50 60 1)
set -euo pipefail
cd "$(dirname "$0")/.."
rooms=${1:-1000}
phones=${2:-50}
period=${3:-60}
rounds=${4:-1}
ulimit -n "$(ulimit -Hn)"
echo "open files: $(ulimit -n)"
out=$(mktemp)
build/src/relay/velmora-relay -listen 127.0.0.1:0 -rooms $((rooms + 10)) -phones "$phones" >"$out" &
relay=$!
trap 'kill $relay 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q RELAY "$out" && break; sleep 0.1; done
port=$(sed -n 's#^RELAY http://127.0.0.1:\([0-9]*\)/#\1#p' "$out")
build/bench/bench_relay_rooms "$port" "$relay" "$rooms" "$phones" "$period" "$rounds"
