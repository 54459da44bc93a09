#!/usr/bin/env bash
# Sets everything up from a clean clone and runs the whole test suite: the Linux build (under
# AddressSanitizer and UBSan), then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${GATEHOUSE_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_SANITIZE=ON -DGATEHOUSE_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

bash scripts/test-windows.sh "${GATEHOUSE_TEST_WINDOWS_BUILD:-build-win}"
