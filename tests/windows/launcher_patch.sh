#!/usr/bin/env bash
# A patch under Wine: publish.exe cuts a large game file into chunks, PHP's built-in server serves
# the tree on 127.0.0.1, and launcher.exe --headless installs it from its chunks; then the file is
# changed as a patch changes an archive and published again, and the launcher rebuilds it from the
# chunks its old copy has plus the few that changed, never fetching the file's .bz2 payload.
# Usage: launcher_patch.sh BIN_DIR   (with WINEPREFIX set, as CTest runs it)
set -euo pipefail
bin=$1
wine=(env WINEDEBUG=-all /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-win-patch.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
source "$(dirname "$0")/wine_x.sh"

game=$work/game
mkdir -p "$game/data" "$work/install"
head -c $((6 << 20)) /dev/urandom >"$game/data/pack.dat"
printf 'version 1' >"$game/readme.txt"
publish() {
  "${wine[@]}" "$bin/publish.exe" "$game" "$work/tree" --timestamp "$1" >"$work/publish.log" 2>&1 ||
    fail "publish: $(cat "$work/publish.log")"
}
publish 1000
grep -q 'chunks="' "$work/tree/files.xml" || fail "publish.exe made no chunks: $(cat "$work/tree/files.xml")"
serve_php "$work/tree"
"${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$work/install/launcher.exe" \
  --url "http://127.0.0.1:$port/" --run readme.txt >"$work/configsmith.log" 2>&1 ||
  fail "configsmith: $(cat "$work/configsmith.log")"

# run NAME: one headless run; the requests it made are in $work/NAME.requests.
run() {
  local before status=0
  before=$(wc -l <"$work/php.log")
  "${wine[@]}" "$work/install/launcher.exe" --headless >"$work/$1.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$1 ended with $status: $(cat "$work/$1.log")"
  grep -q "You may start the game" "$work/$1.log" || fail "$1: $(cat "$work/$1.log")"
  tail -n +$((before + 1)) "$work/php.log" | grep -o '\(GET\|POST\) [^ ]*' >"$work/$1.requests" || true
  cmp -s "$game/data/pack.dat" "$work/install/data/pack.dat" || fail "$1: data/pack.dat is not the published file"
}
run install
grep -q 'pack\.dat\.bz2' "$work/install.requests" && fail "the install fetched the .bz2 payload of a chunked file"
grep -q 'Patching' "$work/install.log" && fail "a fresh install said it was patching: $(cat "$work/install.log")"
fresh=$(grep -c '\.zst$' "$work/install.requests") || true
[ "$fresh" -ge 10 ] || fail "the install fetched $fresh chunks: $(cat "$work/install.requests")"

# A patch: one 64 KiB region rewritten, 512 KiB appended.
head -c $((64 << 10)) /dev/urandom | dd of="$game/data/pack.dat" bs=64K seek=40 conv=notrunc status=none
head -c $((512 << 10)) /dev/urandom >>"$game/data/pack.dat"
publish 1001
run patch
grep -q 'pack\.dat\.bz2' "$work/patch.requests" && fail "the patch fetched the .bz2 payload"
changed=$(grep -c '\.zst$' "$work/patch.requests") || true
# 576 KiB of 6.5 MiB changed: a few chunks around the region and those of the appended bytes.
[ "$changed" -ge 1 ] && [ $((changed * 4)) -le "$fresh" ] ||
  fail "the patch fetched $changed chunks of $fresh: $(cat "$work/patch.requests")"
grep -q 'Patching' "$work/patch.log" || fail "the patch did not say so: $(cat "$work/patch.log")"
echo "launcher patch test passed ($fresh chunks installed, $changed fetched for the patch)"
