#!/usr/bin/env bash
# An admin on either system configures and skins the other system's launcher: the Linux
# configsmith and packsmith write into a copy of launcher.exe, and the Windows ones (under Wine)
# into a copy of the Linux launcher; each launcher then reads back what the other tools wrote.
# Usage: cross_config.sh HOST_BIN WINDOWS_BIN   (with WINEPREFIX set, as CTest runs it)
set -euo pipefail
host=$1
win=$2
wine=(env WINEDEBUG=-all /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-cross.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

url='https://updates.example.org/jeu-ü/'
expect_config() { # OUTPUT
  grep -qxF "update_url: $url" <<<"$1" || fail "update_url not read back: $1"
  grep -qxF 'run_custom: bin\game.exe' <<<"$1" || fail "run_custom not read back: $1"
  grep -qxF 'shortcut_name: Mon jeu' <<<"$1" || fail "shortcut_name not read back: $1"
}

# Linux tools into the Windows launcher.
"$host/configsmith" write --in "$win/launcher.exe" --out "$work/configured.exe" --url "$url" \
  --run 'bin/game.exe' --shortcut 'Mon jeu' >/dev/null
out=$("${wine[@]}" "$work/configured.exe" --print-config | tr -d '\r')
expect_config "$out"
"$host/packsmith" extract "$work/configured.exe" "$work/skin" >/dev/null
"$host/packsmith" build "$work/one.pack" --image "-1=$(ls "$work"/skin/*.png | head -n 1)" >/dev/null
"$host/packsmith" put --in "$work/configured.exe" --out "$work/skinned.exe" "$work/one.pack" >/dev/null
"${wine[@]}" "$win/packsmith.exe" list "$work/skinned.exe" | tr -d '\r' | grep -q '^ *-1 ' ||
  fail "packsmith.exe does not find the pack the Linux packsmith put in"
out=$("${wine[@]}" "$work/skinned.exe" --print-config | tr -d '\r')
expect_config "$out"

# Windows tools into the Linux launcher.
"${wine[@]}" "$win/configsmith.exe" write --in "$host/launcher" --out "$work/configured" --url "$url" \
  --run 'bin\game.exe' --shortcut 'Mon jeu' >/dev/null
# Windows files have no run bit: it is set once the file is back on Linux.
chmod +x "$work/configured"
out=$("$work/configured" --print-config)
expect_config "$out"
"${wine[@]}" "$win/packsmith.exe" put --in "$work/configured" --out "$work/skinned" "$work/one.pack" >/dev/null
"$host/packsmith" list "$work/skinned" | grep -q '^ *-1 ' ||
  fail "packsmith does not find the pack packsmith.exe put in"
echo "cross configuration passed"
