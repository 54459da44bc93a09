#!/usr/bin/env bash
# Sets everything up and runs the main job on the embedded demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${GATEHOUSE_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
"$build/bin/launcher" --version
