#!/usr/bin/env bash
# Sets everything up and runs the main job on the embedded demo: builds the launcher and the tools,
# publishes examples/demo-game (plus one large generated file) into an update-server tree, serves it
# with PHP's built-in server on 127.0.0.1, writes a configured launcher into a fresh game folder
# with configsmith and runs it there headless. Run it again and the launcher finds the folder up to
# date ("All files are up to date").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${GATEHOUSE_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEHOUSE_TESTS=OFF
cmake --build "$build" --target launcher configsmith publish -j "$(nproc)"

demo=${GATEHOUSE_DEMO_DIR:-$build/demo}
source_dir=$demo/source    # the game as its community edits it
server_dir=$demo/server    # what the update server serves
install_dir=$demo/install  # a player's game folder: the launcher and what it installs
mkdir -p "$source_dir" "$server_dir" "$install_dir"

echo "== Publishing examples/demo-game into $server_dir"
cp -a examples/demo-game/. "$source_dir/"
large=$source_dir/game/data/music/theme.ogg
if [ ! -f "$large" ] || [ "$(stat -c %s "$large")" != 10000000 ]; then
  mkdir -p "$(dirname "$large")"
  php examples/make-large-file.php "$large" 10000000 gatehouse-demo
fi
"$build/bin/publish" "$source_dir" "$server_dir" --with-script --once game/settings.ini --critical game/demo-game

echo "== Serving it on 127.0.0.1"
port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
               echo substr($n, strrpos($n, ":") + 1);')
php -S "127.0.0.1:$port" -t "$server_dir" >"$demo/php.log" 2>&1 &
php_pid=$!
trap 'kill "$php_pid" 2>/dev/null; wait "$php_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$php_pid" 2>/dev/null || { cat "$demo/php.log"; exit 1; }
  sleep 0.1
done
url="http://127.0.0.1:$port/"

echo "== Configuring the launcher for $url into $install_dir"
"$build/bin/configsmith" write --in "$build/bin/launcher" --out "$install_dir/launcher" \
  --url "$url" --run 'game\demo-game' --backup 1

echo "== Running the launcher"
status=0
(cd "$install_dir" && ./launcher --headless) || status=$?
echo "== The launcher ended with exit status $status (game folder: $install_dir)"
exit "$status"
