#!/usr/bin/env bash
# The Windows launcher end to end under Wine: publish.exe makes a tree from a game folder, PHP's
# built-in server serves it on 127.0.0.1, configsmith.exe configures a launcher.exe copy, and
# launcher.exe --headless installs the game, then finds it up to date; then a new launcher build is
# published with the game, and the launcher replaces itself with it through update.bat, which
# starts the new build to finish the update.
# Usage: launcher_smoke.sh BIN_DIR   (with WINEPREFIX set, as CTest runs it)
set -euo pipefail
bin=$1
wine=(env WINEDEBUG=-all /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-win-smoke.XXXXXX")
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

game=$work/game
mkdir -p "$game/bin" "$game/data/maps" "$work/install"
printf 'not a real program' >"$game/bin/game.exe"
head -c 200000 /dev/urandom | base64 >"$game/data/maps/town.map"
printf 'non-ASCII name' >"$game/data/café menu.txt"
printf 'version 1' >"$game/readme.txt"

"${wine[@]}" "$bin/publish.exe" "$game" "$work/tree" --with-script --timestamp 1234 >"$work/publish.log" 2>&1 ||
  fail "publish: $(cat "$work/publish.log")"

# A free port: the server itself says whether it could take the one tried.
for _ in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 40000))
  php -S "127.0.0.1:$port" -t "$work/tree" >"$work/php.log" 2>&1 &
  server=$!
  for _ in $(seq 1200); do  # a guard against a hang; the server's own line ends the wait
    if grep -q "Development Server" "$work/php.log" 2>/dev/null; then break 2; fi
    if ! kill -0 "$server" 2>/dev/null; then break; fi
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true
  server=
done
[ -n "$server" ] || fail "PHP's server did not start: $(cat "$work/php.log")"

launcher=$work/install/launcher.exe
"${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$launcher" \
  --url "http://127.0.0.1:$port/" --run 'bin\game.exe' >"$work/configsmith.log" 2>&1 ||
  fail "configsmith: $(cat "$work/configsmith.log")"

status=0
"${wine[@]}" "$launcher" --headless >"$work/run1.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "first run ended with $status: $(cat "$work/run1.log")"
grep -q "You may start the game" "$work/run1.log" || fail "first run: $(cat "$work/run1.log")"
for f in bin/game.exe data/maps/town.map "data/café menu.txt" readme.txt; do
  cmp -s "$game/$f" "$work/install/$f" || fail "$f was not installed as published"
done
[ "$(od -An -tx1 "$work/install/bin/data.dat" | tr -d ' \n')" = 3412000000000000 ] ||
  fail "data.dat does not hold the published timestamp"

status=0
"${wine[@]}" "$launcher" --headless >"$work/run2.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "second run ended with $status: $(cat "$work/run2.log")"
grep -q "up to date\|You may start the game" "$work/run2.log" || fail "second run: $(cat "$work/run2.log")"
[ "$(grep -c '\.bz2\|download\.php' "$work/php.log")" -le 4 ] || fail "the second run fetched again"

# Two builds that differ only in a resource, so their digests differ. Under its published name the
# new build arrives as launcher.exe.new and the script renames it; under another name it arrives as
# launcher.exe and the script deletes the old file.
"${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$game/launcher.exe" \
  --url "http://127.0.0.1:$port/" --run 'bin\game.exe' --reserved "build 2" >"$work/configsmith.log" 2>&1 ||
  fail "configsmith: $(cat "$work/configsmith.log")"
"${wine[@]}" "$bin/publish.exe" "$game" "$work/tree" --with-script --timestamp 1235 --self launcher.exe \
  >"$work/publish.log" 2>&1 || fail "publish --self: $(cat "$work/publish.log")"
for name in launcher.exe Old.exe; do
  rm -f "$work/install/launcher.exe"
  "${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$work/install/$name" \
    --url "http://127.0.0.1:$port/" --run 'bin\game.exe' --reserved "build 1" >"$work/configsmith.log" 2>&1 ||
    fail "configsmith: $(cat "$work/configsmith.log")"
  printf '\0\0\0\0\0\0\0\0' >"$work/install/bin/data.dat"
  status=0
  "${wine[@]}" "$work/install/$name" --headless >"$work/run3.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name: the replacing run ended with $status: $(cat "$work/run3.log")"
  grep -q "Downloading launcher" "$work/run3.log" || fail "$name: no replacement: $(cat "$work/run3.log")"
  # The script and the new build run on after this launcher has ended; the new build's run ends
  # with the published timestamp in data.dat.
  done=
  for _ in $(seq 600); do
    if [ "$(od -An -tx1 "$work/install/bin/data.dat" | tr -d ' \n')" = 3512000000000000 ] &&
      [ ! -e "$work/install/update.bat" ] && [ ! -e "$work/install/launcher.exe.new" ]; then
      done=1
      break
    fi
    sleep 0.2
  done
  [ -n "$done" ] || fail "$name: the new launcher did not finish the update: $(ls -a "$work/install")"
  cmp -s "$game/launcher.exe" "$work/install/launcher.exe" || fail "$name: launcher.exe is not the new build"
  [ "$name" = launcher.exe ] || [ ! -e "$work/install/$name" ] || fail "$name: the old launcher is still there"
done
echo "launcher smoke test passed"
