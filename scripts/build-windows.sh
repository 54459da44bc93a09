#!/usr/bin/env bash
# Cross-builds Gatehouse for 64-bit Windows (static .exe files, no Qt front end) into build-win,
# with a Wine prefix made for running its tests. Then: ctest --test-dir build-win
# Usage: scripts/build-windows.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

build=${1:-build-win}
shift || true
deps=$(bash scripts/windows-deps.sh | tail -n 1)

# Wine keeps its prefix outside the repository; made once, unattended (no Mono or Gecko prompts).
cache=${XDG_CACHE_HOME:-$HOME/.cache}/gatehouse
export WINEPREFIX=${GATEHOUSE_WINEPREFIX:-$cache/wine}
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "build-windows: making the Wine prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  wineserver -w
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DGATEHOUSE_WINDOWS_DEPS="$deps" -DGATEHOUSE_WINEPREFIX="$WINEPREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGATEHOUSE_GUI=OFF -DGATEHOUSE_TESTS=ON "$@"
nice -n 5 cmake --build "$build" -j "$(($(nproc) < 2 ? $(nproc) : 2))"
echo "build-windows: built into $build; run the tests with: ctest --test-dir $build" >&2
