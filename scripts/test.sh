#!/usr/bin/env bash
# Sets everything up from a clean clone and runs the whole test suite: the Linux build (under
# AddressSanitizer and UBSan), the engine's threads under ThreadSanitizer, then the Windows build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${GATEHOUSE_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_SANITIZE=ON -DGATEHOUSE_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The engine's threads under ThreadSanitizer: a build of its own (the two sanitizers do not mix),
# without the Qt window, running the engine, platform, run and end-to-end tests. A report fails
# the test that made it: the launcher a test starts exits with TSan's status too.
tsan=${GATEHOUSE_TSAN_BUILD:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_TSAN=ON -DGATEHOUSE_GUI=OFF \
  -DGATEHOUSE_TESTS=ON "-DGATEHOUSE_TEST_DIRS=support;engine;platform;run;e2e"
cmake --build "$tsan" -j "$(nproc)"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)"

bash scripts/test-windows.sh "${GATEHOUSE_TEST_WINDOWS_BUILD:-build-win}"

# The release packages where a user meets them: scripts/release.sh, then the .deb and the portable
# launcher in a clean Debian 12 root (tests/release/clean_root.sh; the root is cached in
# ~/.cache/gatehouse/roots/). About 12 minutes more on a fresh machine (a cold Release build with
# link-time optimisation, debootstrap, the packages apt-get installs), so it runs when asked:
# GATEHOUSE_RELEASE_TEST=1 bash scripts/test.sh
if [ "${GATEHOUSE_RELEASE_TEST:-0}" = 1 ]; then
  bash scripts/release.sh --no-windows
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" bash tests/release/clean_root.sh dist "${GATEHOUSE_RELEASE_BUILD:-build-release}/screenshots"
fi
