#!/usr/bin/env bash
# Makes dist/gatehouse-windows-x64.zip: the four Windows programs (Release, stripped), download.php,
# a README for Windows admins and the license. Checks that the zip's programs start under Wine.
# Usage: scripts/release-windows.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

build=${1:-build-win-release}
programs=(launcher configsmith packsmith publish)
bash scripts/build-windows.sh "$build" -DCMAKE_BUILD_TYPE=Release -DGATEHOUSE_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s

name=gatehouse-windows-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" dist
for p in "${programs[@]}"; do cp "$build/bin/$p.exe" "$stage/$name/"; done
cp server/download.php "$stage/$name/"
# Windows' own line ends, for Notepad.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/$name/README.txt"
sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
rm -f "dist/$name.zip"
(cd "$stage" && cmake -E tar cf "$repo/dist/$name.zip" --format=zip "$name")

# What a user meets: the unpacked programs answer --help.
check=$(mktemp -d)
trap 'rm -rf "$stage" "$check"' EXIT
(cd "$check" && cmake -E tar xf "$repo/dist/$name.zip")
export WINEPREFIX=${GATEHOUSE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/gatehouse/wine} WINEDEBUG=-all
for p in "${programs[@]}"; do
  /usr/lib/wine/wine64 "$check/$name/$p.exe" --help >/dev/null ||
    { echo "release-windows: $p.exe --help failed" >&2; exit 1; }
done
echo "release-windows: dist/$name.zip"
(cd "$check/$name" && ls -l --block-size=K -- *.exe) | awk '{print "  " $5 "  " $9}'
