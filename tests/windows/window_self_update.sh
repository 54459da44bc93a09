#!/usr/bin/env bash
# The Windows launcher's window replaces itself under Wine on an X server of its own: without a
# window manager and with one (twm), a window takes seconds to close, and update.bat must wait for
# it before it swaps the files. The new launcher then finishes the update. A launcher under
# another name whose file is read-only cannot be removed: the script starts it again and it says
# why (a box; what follows it is the run's own test); each start hands over with the copy already
# there, without fetching it again.
# Usage: window_self_update.sh BIN_DIR   (with WINEPREFIX set, as CTest runs it)
set -euo pipefail
bin=$(cd "$1" && pwd)
wine=(env WINEDEBUG=-all /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-win-self-update.XXXXXX")
server= xvfb= wm=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  end_own_wine_and_x
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "install: $(ls -la "$work/install" 2>&1)" >&2
  exit 1
}
source "$(dirname "$0")/wine_x.sh"

game=$work/game
mkdir -p "$game/bin" "$game/data" "$work/install" "$work/tree"
cp "$bin/../tests/stub_game.exe" "$game/bin/game.exe"
head -c 100000 /dev/urandom | base64 >"$game/data/town.map"
serve_php "$work/tree"
configure() {  # configure OUT BUILD
  "${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$1" --url "http://127.0.0.1:$port/" \
    --run 'bin\game.exe' --reserved "$2" >"$work/configsmith.log" 2>&1 || fail "configsmith: $(cat "$work/configsmith.log")"
}
# Two builds that differ only in a resource, so their digests differ; the second one is published.
configure "$game/launcher.exe" "build 2"
configure "$work/old.exe" "build 1"
"${wine[@]}" "$bin/publish.exe" "$game" "$work/tree" --with-script --timestamp 1235 --self launcher.exe \
  >"$work/publish.log" 2>&1 || fail "publish: $(cat "$work/publish.log")"

own_wine_prefix
own_x_server

launcher_fetches() { grep -c "launcher.exe.bz2" "$work/php.log" || true; }
timestamp() { od -An -tx1 "$work/install/bin/data.dat" 2>/dev/null | tr -d ' \n'; }
error_box() { xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; }
# Starts a launcher of the install folder in the window (detached: the script outlives it).
start() { (cd "$work/install" && "${wine[@]}" "$work/install/$1" >>"$work/launcher.log" 2>&1 &); }
# Ends everything Wine still runs, and the window manager, before the next case.
settle() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  wm=
}

for mode in "no window manager" "twm"; do
  rm -rf "$work/install"
  mkdir -p "$work/install"
  cp "$work/old.exe" "$work/install/launcher.exe"
  # The fetch itself is seen once; later cases start from a verified copy a failed swap left, which
  # is used as it is (the launcher is tens of megabytes).
  fetches=1
  if [ "$mode" = twm ]; then
    twm >"$work/twm.log" 2>&1 &
    wm=$!
    cp "$game/launcher.exe" "$work/install/launcher.exe.new"
    fetches=0
  fi
  before=$(launcher_fetches)
  start launcher.exe
  swapped() {
    [ "$(timestamp)" = 3512000000000000 ] && [ ! -e "$work/install/update.bat" ] &&
      [ ! -e "$work/install/launcher.exe.new" ] && cmp -s "$game/launcher.exe" "$work/install/launcher.exe"
  }
  wait_for 2400 swapped || fail "$mode: the new launcher did not take over and finish the update"
  [ "$(launcher_fetches)" -eq $((before + fetches)) ] || fail "$mode: the new launcher was fetched $(($(launcher_fetches) - before)) times"
  error_box && fail "$mode: a box appeared"
  settle
done

# Under another name, read-only: the new launcher is there as launcher.exe, the old one stays.
rm -rf "$work/install"
mkdir -p "$work/install"
cp "$work/old.exe" "$work/install/Old.exe"
cp "$game/launcher.exe" "$work/install/launcher.exe"
(cd "$work/install" && "${wine[@]}" cmd /c attrib +r Old.exe >/dev/null 2>&1)
for round in first second; do
  before=$(launcher_fetches)
  start Old.exe
  wait_for 2400 error_box || fail "$round start: the old launcher did not say that it stays"
  wait_for 100 test ! -e "$work/install/update.bat" || fail "$round start: update.bat was left behind"
  cmp -s "$work/old.exe" "$work/install/Old.exe" || fail "$round start: Old.exe changed"
  cmp -s "$game/launcher.exe" "$work/install/launcher.exe" || fail "$round start: launcher.exe is not the new build"
  fetched=$(($(launcher_fetches) - before))
  [ "$fetched" -eq 0 ] || fail "$round start: the new launcher was fetched $fetched times"
  settle
done
echo "window self-update test passed"
