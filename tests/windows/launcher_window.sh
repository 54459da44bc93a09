#!/usr/bin/env bash
# The Windows launcher's window under Wine on an X server of its own (Xvfb), driven by xdotool as
# a person would: the start-up run against PHP's built-in server over a tree that publish.exe made,
# a screenshot that must show the skin, drags that must move both windows of the pair together,
# Full check, which must run the update again, and Play, which must start the game and end the
# launcher.
# Usage: launcher_window.sh BIN_DIR SCREENSHOT_DIR   (with WINEPREFIX set, as CTest runs it)
set -euo pipefail
bin=$(cd "$1" && pwd)
shots=$(mkdir -p "$2" && cd "$2" && pwd)
skin=$(cd "$(dirname "$0")/../../resources/skin" && pwd)
wine=(env WINEDEBUG=-all /usr/lib/wine/wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-win-window.XXXXXX")
server= xvfb= launcher=
cleanup() {
  for pid in $launcher $server; do kill "$pid" 2>/dev/null || true; done
  end_own_wine_and_x
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  if [ -f "$work/fb/Xvfb_screen0" ]; then convert "xwd:$work/fb/Xvfb_screen0" "$shots/windows-launcher-failed.png" || true; fi
  echo "launcher output: $(cat "$work/launcher.log" 2>/dev/null)" >&2
  exit 1
}
source "$(dirname "$0")/wine_x.sh"

# The game: a stub that records its start. Published with a data file, served by PHP.
game=$work/game
mkdir -p "$game/bin" "$game/data" "$work/install" "$shots"
cp "$bin/../tests/stub_game.exe" "$game/bin/game.exe"
head -c 300000 /dev/urandom | base64 >"$game/data/town.map"
"${wine[@]}" "$bin/publish.exe" "$game" "$work/tree" --with-script --timestamp 1234 >"$work/publish.log" 2>&1 ||
  fail "publish: $(cat "$work/publish.log")"
serve_php "$work/tree"
"${wine[@]}" "$bin/configsmith.exe" write --in "$bin/launcher.exe" --out "$work/install/launcher.exe" \
  --url "http://127.0.0.1:$port/" --run 'bin\game.exe' >"$work/configsmith.log" 2>&1 ||
  fail "configsmith: $(cat "$work/configsmith.log")"

own_wine_prefix
own_x_server

# The launcher's two windows (the same title); a message box carries another.
windows() { xdotool search --onlyvisible --name '^KORVANTEL$' 2>/dev/null | sort; }
# "x y" of a window's top-left corner on the screen.
position() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
# A screen pixel as "r,g,b".
screen_pixel() {
  convert "xwd:$work/fb/Xvfb_screen0" -crop "1x1+$1+$2" -depth 8 txt:- | awk 'NR == 2 {print $2}' | tr -d '()' |
    cut -d, -f1-3
}
# A picture's pixel as "r,g,b" (of an opaque pixel).
picture_pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | awk 'NR == 2 {print $2}' | tr -d '()' | cut -d, -f1-3; }
two_windows() { [ "$(windows | wc -l)" -eq 2 ]; }

cd "$work/install"
"${wine[@]}" "$work/install/launcher.exe" >"$work/launcher.log" 2>&1 &
launcher=$!
wait_for 300 two_windows || fail "the launcher's two windows did not appear: $(windows)"
read -r first second <<<"$(windows | tr '\n' ' ')"
read -r x0 y0 <<<"$(position "$first")"
[ "$(position "$second")" = "$x0 $y0" ] || fail "the windows do not coincide: $(position "$first") / $(position "$second")"

# The run ends by enabling Play: its normal picture replaces the disabled one.
start_x=$((525 + 99)) start_y=$((423 + 20))
enabled=$(picture_pixel "$skin/start_en_normal.png" 99 20)
play_enabled() { [ "$(screen_pixel $((x0 + start_x)) $((y0 + start_y)))" = "$enabled" ]; }
wait_for 600 play_enabled || fail "Play was never enabled: $(screen_pixel $((x0 + start_x)) $((y0 + start_y)))"
[ -f "$work/install/bin/data.dat" ] || fail "the run ended without data.dat"
cmp -s "$game/data/town.map" "$work/install/data/town.map" || fail "town.map was not installed as published"

# The screenshot shows the skin: opaque backdrop pixels outside and inside the foreground's shape
# (the pointer, which Xvfb draws into its screen, out of the way).
xdotool mousemove --sync 0 0
convert "xwd:$work/fb/Xvfb_screen0" "$shots/windows-launcher.png"
for p in "400 100" "400 300" "700 200"; do
  read -r px py <<<"$p"
  want=$(picture_pixel "$skin/background.png" "$px" "$py")
  got=$(screen_pixel $((x0 + px)) $((y0 + py)))
  [ "$got" = "$want" ] || fail "backdrop pixel ($px, $py) is $got on screen, $want in the skin"
done

# Drags: one on the backdrop (the background window), one on a label of the foreground (a drag
# area). Each must move both windows by the same offset.
drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1
  for step in 1 2 3 4 5; do xdotool mousemove --sync $(($1 + $3 * step / 5)) $(($2 + $4 * step / 5)); done
  xdotool mouseup 1
}
moved_to() { [ "$(position "$first")" = "$1 $2" ] && [ "$(position "$second")" = "$1 $2" ]; }
drag $((x0 + 400)) $((y0 + 100)) -60 -40
wait_for 50 moved_to $((x0 - 60)) $((y0 - 40)) ||
  fail "dragging the backdrop left the windows at $(position "$first") / $(position "$second")"
x0=$((x0 - 60)) y0=$((y0 - 40))
drag $((x0 + 190)) $((y0 + 466)) 50 30
wait_for 50 moved_to $((x0 + 50)) $((y0 + 30)) ||
  fail "dragging the status line left the windows at $(position "$first") / $(position "$second")"
x0=$((x0 + 50)) y0=$((y0 + 30))

# Full check runs again: the manifest is fetched a second time, and the run's end enables Play.
fetches() { grep -c "files.xml" "$work/php.log" || true; }
[ "$(fetches)" -eq 1 ] || fail "the start-up run fetched the manifest $(fetches) times"
xdotool mousemove --sync $((x0 + 571 + 52)) $((y0 + 479 + 11)) click 1
fetched_again() { [ "$(fetches)" -eq 2 ]; }
wait_for 300 fetched_again || fail "Full check did not start a run"
wait_for 600 play_enabled || fail "Play was not enabled again after the full check"

# A game that does not start is named in a box, and the launcher stays.
mv "$work/install/bin/game.exe" "$work/install/bin/game.off"
xdotool mousemove --sync $((x0 + start_x)) $((y0 + start_y)) click 1
error_box() { xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; }
wait_for 100 error_box || fail "Play said nothing about a game that did not start"
two_windows || fail "the launcher closed although the game did not start"
xdotool key Return
box_gone() { ! error_box; }
wait_for 100 box_gone || fail "the box did not close"
mv "$work/install/bin/game.off" "$work/install/bin/game.exe"

# Play starts the game in the game's own folder and ends the launcher.
xdotool mousemove --sync $((x0 + start_x)) $((y0 + start_y)) click 1
wait_for 100 test -s "$work/install/bin/started" || fail "Play did not start the game"
[[ "$(tr -d '\r\n' <"$work/install/bin/started")" == *'\install\bin' ]] ||
  fail "the game started in $(cat "$work/install/bin/started")"
ended() { ! kill -0 "$launcher" 2>/dev/null; }
wait_for 100 ended || fail "the launcher did not end after Play"
launcher=
echo "launcher window test passed"
