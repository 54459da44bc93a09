#!/usr/bin/env bash
# Sets everything up and runs the main job on the embedded demo: builds the launcher with its
# demo resources and prints the configuration it carries.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${GATEHOUSE_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_TESTS=OFF
cmake --build "$build" --target launcher configsmith -j "$(nproc)"
"$build/bin/launcher" --version
"$build/bin/launcher" --print-config
