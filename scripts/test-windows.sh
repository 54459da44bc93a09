#!/usr/bin/env bash
# Cross-builds the Windows programs and runs their tests under Wine (the test command's second half).
# Usage: scripts/test-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win}
# With the Linux build's tools at hand, the tests also configure each system's launcher with the
# other system's tools.
host_bin=$PWD/${GATEHOUSE_TEST_BUILD:-build-test}/bin
host=()
[ -x "$host_bin/configsmith" ] && [ -x "$host_bin/launcher" ] && host=(-DGATEHOUSE_HOST_BIN="$host_bin")
bash scripts/build-windows.sh "$build" "${host[@]}"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/gatehouse
export WINEPREFIX=${GATEHOUSE_WINEPREFIX:-$cache/wine}
export WINEDEBUG=-all
# One Wine server for the whole run: each test then starts Wine warm, in well under a second. It is
# ended afterwards, so that nothing of Wine outlives the tests.
wineserver -k 2>/dev/null || true
wineserver -p 60 </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
