#!/usr/bin/env bash
# Sets up, builds and runs Velmora with its show in ./data beside the checkout;
# -demo gives a first run the demo songs while no folders of its own are set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora velmora-relay
exec ./build/src/app/velmora -data "$PWD/data" -demo "$@"
