# Shared by the window tests under Wine (sourced): polling, PHP's built-in server, a Wine prefix and
# an X server of the test's own. Expects `work` (the test's folder) and a `fail` function.

# Polls a condition (a command) up to about `tries` tenths of a second, and two minutes at least:
# the bound only guards against a hang, so a busy machine never decides the outcome.
wait_for() {
  local tries=$1
  shift
  [ "$tries" -ge 1200 ] || tries=1200
  for _ in $(seq "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

php_settled() {
  grep -q "Development Server" "$work/php.log" || ! kill -0 "$server" 2>/dev/null
}

# PHP's built-in server over $1 on a free port: sets `server` (its pid) and `port`; logs to
# $work/php.log.
serve_php() {
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    php -S "127.0.0.1:$port" -t "$1" >"$work/php.log" 2>&1 &
    server=$!
    # Up, or gone because the port was taken.
    wait_for 50 php_settled
    if grep -q "Development Server" "$work/php.log"; then return 0; fi
    kill "$server" 2>/dev/null || true
    server=
  done
  fail "PHP's server did not start: $(cat "$work/php.log")"
}

# A Wine prefix of our own in $work/wine, made from the shared one (hard links where the file
# system allows): the shared prefix's server may be serving other tests, and Wine's desktop process
# keeps the display of the program that started it, so the launcher, with DISPLAY set, must be the
# first program this prefix runs.
own_wine_prefix() {
  local src=$WINEPREFIX
  mkdir -p "$work/wine/dosdevices"
  cp -al "$src/drive_c" "$work/wine/drive_c" 2>/dev/null || cp -a "$src/drive_c" "$work/wine/drive_c"
  cp "$src"/*.reg "$src/.update-timestamp" "$work/wine/"
  ln -s ../drive_c "$work/wine/dosdevices/c:"
  ln -s / "$work/wine/dosdevices/z:"
  export WINEPREFIX=$work/wine
}

# An X server of our own: it picks a free display and names it once it accepts connections; its
# screen is readable as the file $work/fb/Xvfb_screen0. It never resets, or a poll arriving during
# a reset is turned away. Sets `xvfb` (its pid) and exports DISPLAY.
own_x_server() {
  mkdir -p "$work/fb"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -fbdir "$work/fb" 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  wait_for 200 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -n 1 "$work/display")
}

# Ends what own_wine_prefix and own_x_server started: the prefix's Wine server and everything it still
# runs (they belong to this test alone), then the X server. For the test's cleanup.
end_own_wine_and_x() {
  if [ -d "$work/wine" ]; then WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true; fi
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
