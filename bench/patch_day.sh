#!/usr/bin/env bash
# Patch day: many players install the game at once from one server.
#
#   bench/patch_day.sh [--players N] [--at-once M] [--keep]
#
# N headless launchers (default 200), M at a time (default 20), each installing a fresh copy of a
# game of 300 files (290 small ones of 1-24 KiB and 8 of 1 MiB, which compress about 3:1 like game
# data and travel in batches, and 2 of 10 MiB that do not compress, like music, and travel by GETs
# of their own; 32 MB in all) into an empty folder. The server is
# the shipped example site (server/nginx-site.conf, on plain HTTP at a free port of 127.0.0.1) with
# download.php on a php-fpm pool sized like Debian's default one (pm = dynamic, 5 children). Then
# the same again through an nginx caching proxy in front, a stand-in for a CDN edge: the .bz2
# payloads cached there, files.xml and download.php passed through to the server.
#
# Prints for each: installs per minute, MB/s served to the launchers, the CPU seconds of php-fpm,
# of nginx and of the launchers, php-fpm's share of the server's CPU, and failures (a launcher that
# does not end with status 0, or a folder that differs from the game). Every launcher has 10 minutes
# at most; with the defaults a pass takes a few minutes on two cores. Needs scripts/release.sh's
# dist/gatehouse-launcher-linux-x64.tar.gz and build-release/bin/{publish,configsmith}.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

players=200 at_once=20 keep=0
while (($#)); do
  case $1 in
    --players) players=$2; shift ;;
    --at-once) at_once=$2; shift ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "patch_day: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

bin=$root/build-release/bin
tarball=$root/dist/gatehouse-launcher-linux-x64.tar.gz
for f in "$tarball" "$bin/publish" "$bin/configsmith"; do
  [ -e "$f" ] || { echo "patch_day: $f is missing; run scripts/release.sh first" >&2; exit 1; }
done

source bench/ports.sh  # the scripts run from the top of the tree
make_work gatehouse-patch-day

wait_file() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.05; done
  return 1
}

# --- the game -----------------------------------------------------------------------------------------
echo "Writing and publishing the game ..." >&2
python3 - "$work/game" <<'PY'
import os, random, sys
random.seed(14)
top = sys.argv[1]
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(3, 9)))
         for _ in range(4000)]
def content(size):
    # About a third random bytes and the rest words from a small vocabulary: compresses about 3:1.
    out = bytearray()
    while len(out) < size:
        out += random.randbytes(24) if random.random() < 0.1 else random.choice(words) + b" "
    return bytes(out[:size])
files = [(f"data/d{i % 12}/f{i}.dat", random.randint(1024, 24 * 1024)) for i in range(290)]
files += [(f"data/packs/pack{i}.dat", 1 << 20) for i in range(8)]
files += [(f"data/music/theme{i}.ogg", 10 << 20) for i in range(2)]
for name, size in files:
    path = os.path.join(top, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        # Music is compressed already: its payloads stay above the size that travels by a GET.
        f.write(random.randbytes(size) if name.endswith(".ogg") else content(size))
PY
tree=$work/tree
"$bin/publish" "$work/game" "$tree" --with-script >/dev/null
game_bytes=$(du -sb "$work/game" | cut -f1)
payload_bytes=$(find "$tree" -name '*.bz2' -printf '%s\n' | awk '{ n += $1 } END { print n }')
mkdir -p "$work/portable"
tar -C "$work/portable" -xzf "$tarball"
portable=$work/portable/gatehouse-launcher-linux-x64

# --- the servers ----------------------------------------------------------------------------------------
user=$(id -un)
as_user=""
((EUID == 0)) && as_user="user $user;"
nginx_main() {  # nginx_main PREFIX: the main configuration around the sites added after it
  cat <<CONF
$as_user
worker_processes auto;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format sent '\$status \$bytes_sent \$request_method \$upstream_cache_status';
  access_log $1/access.log sent;
  client_body_temp_path $1/tmp/body; fastcgi_temp_path $1/tmp/fastcgi;
  proxy_temp_path $1/tmp/proxy; uwsgi_temp_path $1/tmp/uwsgi; scgi_temp_path $1/tmp/scgi;
  sendfile on;
CONF
}
start_nginx() {  # start_nginx PREFIX PORT
  nginx -e "$1/error.log" -p "$1" -c "$1/nginx.conf" -g "daemon off;" >"$1/nginx.out" 2>&1 &
  server_pids+=($!)
  wait_port "$2" || { cat "$1/nginx.out" "$1/error.log" >&2; exit 1; }
}

# php-fpm with a pool like Debian's default www pool.
fpm_prefix=$work/fpm
mkdir -p "$fpm_prefix"
fpm=$(command -v php-fpm || ls /usr/sbin/php-fpm* | head -n1)
{
  echo "[global]"; echo "pid = $fpm_prefix/fpm.pid"; echo "error_log = $fpm_prefix/fpm.log"; echo "daemonize = no"
  echo "[www]"; echo "listen = $fpm_prefix/fpm.sock"
  echo "pm = dynamic"; echo "pm.max_children = 5"; echo "pm.start_servers = 2"
  echo "pm.min_spare_servers = 1"; echo "pm.max_spare_servers = 3"
  if ((EUID == 0)); then echo "user = $user"; echo "group = $(id -gn)"; fi
} >"$fpm_prefix/fpm.conf"
root_flag=()
((EUID == 0)) && root_flag=(-R)
"$fpm" -F -y "$fpm_prefix/fpm.conf" -p "$fpm_prefix" "${root_flag[@]}" >"$fpm_prefix/fpm.out" 2>&1 &
server_pids+=($!)
fpm_pid=$!
wait_file "$fpm_prefix/fpm.sock" || { cat "$fpm_prefix/fpm.out" >&2; exit 1; }

# The origin: the shipped example site, on plain HTTP at a free port and with our paths.
origin=$work/origin
origin_port=$(free_port)
mkdir -p "$origin/tmp"
site=$(sed -e "s|listen 443 ssl;|listen 127.0.0.1:$origin_port;|" -e '/listen \[::\]:443/d' -e '/ssl_certificate/d' \
  -e "s|root /srv/gatehouse;|root $tree;|" -e 's|include fastcgi_params;|include /etc/nginx/fastcgi_params;|' \
  -e "s|fastcgi_pass unix:/run/php/php8.2-fpm.sock;|fastcgi_pass unix:$fpm_prefix/fpm.sock;|" \
  "$root/server/nginx-site.conf")
for want in "127.0.0.1:$origin_port" "root $tree;" "unix:$fpm_prefix/fpm.sock"; do
  grep -qF "$want" <<<"$site" || { echo "patch_day: server/nginx-site.conf no longer reads as expected" >&2; exit 1; }
done
{ nginx_main "$origin"; echo "$site"; echo "}"; } >"$origin/nginx.conf"
start_nginx "$origin" "$origin_port"

# The edge: a caching proxy in front of the origin.
edge=$work/edge
edge_port=$(free_port)
mkdir -p "$edge/tmp"
{
  nginx_main "$edge"
  cat <<CONF
  proxy_cache_path $edge/cache levels=1:2 keys_zone=edge:10m max_size=2g inactive=1h use_temp_path=off;
  upstream origin { server 127.0.0.1:$origin_port; keepalive 32; }
  server {
    listen 127.0.0.1:$edge_port;
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    location / {
      proxy_pass http://origin;
      proxy_cache edge;
      proxy_cache_valid 200 1h;
      proxy_cache_lock on;
    }
    location = /files.xml { proxy_pass http://origin; }
    location = /download.php {
      proxy_pass http://origin;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
}
CONF
} >"$edge/nginx.conf"
start_nginx "$edge" "$edge_port"

# --- the players ----------------------------------------------------------------------------------------
# CPU seconds (user + system) of a process and the children it has reaped.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null || echo 0
}
# cpu_tree PID: CPU seconds of a process and its children (php-fpm's and nginx's workers).
cpu_tree() {
  local total
  total=$(cpu_of "$1")
  for child in $(pgrep -P "$1"); do total=$(awk -v a="$total" -v b="$(cpu_of "$child")" 'BEGIN { print a + b }'); done
  echo "$total"
}
nginx_cpu() { cpu_tree "$(cat "$1/nginx.pid")"; }

# One player: a fresh folder with a configured launcher, one headless run, the folder checked.
cat >"$work/player.sh" <<'SH'
#!/bin/sh
# player.sh WORK N SERVER: player N installs from SERVER (origin or edge)
dir=$1/players/$2
mkdir -p "$dir"
cp "$1/launcher-$3" "$dir/launcher"
ln -s "$1/portable/gatehouse-launcher-linux-x64/launcher-lib" "$dir/launcher-lib"
if timeout 600 sh -c 'cd "$1" && ./launcher --headless' sh "$dir" >"$dir.log" 2>&1 &&
   diff -rq "$1/game" "$dir" -x launcher -x launcher-lib -x data.dat -x .launcher.lock >>"$dir.log" 2>&1; then
  rm -rf "$dir" "$dir.log"
else
  echo "player $2 failed: $(tail -n 3 "$dir.log" | tr '\n' ' ')" >&2
  rm -rf "$dir"
  exit 1
fi
SH
for name in origin edge; do
  port_var=${name}_port
  "$bin/configsmith" write --in "$portable/launcher" --out "$work/launcher-$name" \
    --url "http://127.0.0.1:${!port_var}/" --run game >/dev/null
done

printf '\nPatch day: %s players, %s at a time; the game: 300 files, %s MB (%s MB of payloads)\n' \
  "$players" "$at_once" "$((game_bytes / 1000000))" "$((payload_bytes / 1000000))"
printf '%-34s %9s %8s %9s %9s %10s %10s %8s\n' "" "installs" "MB/s" "php-fpm" "nginx" "launchers" "php-fpm" "failures"
printf '%-34s %9s %8s %9s %9s %10s %10s %8s\n' "" "/min" "served" "CPU s" "CPU s" "CPU s" "share" ""
run_pass() {  # run_pass LABEL NAME LOG_PREFIX...
  local label=$1 name=$2 front=$3 t0 t1 fpm0 fpm1 ng0=0 ng1=0 lines0 failures=0 c0 c1 p
  shift 3
  lines0=$(wc -l <"$front/access.log")
  fpm0=$(cpu_tree "$fpm_pid")
  for p in "$@"; do ng0=$(awk -v a="$ng0" -v b="$(nginx_cpu "$p")" 'BEGIN { print a + b }'); done
  c0=$(awk -v hz="$(getconf CLK_TCK)" '{ print ($16 + $17) / hz }' /proc/$$/stat)
  t0=$(date +%s.%N)
  seq "$players" | xargs -P "$at_once" -I{} sh "$work/player.sh" "$work" {} "$name" 2>"$work/failures-$name" ||
    true
  t1=$(date +%s.%N)
  c1=$(awk -v hz="$(getconf CLK_TCK)" '{ print ($16 + $17) / hz }' /proc/$$/stat)
  fpm1=$(cpu_tree "$fpm_pid")
  for p in "$@"; do ng1=$(awk -v a="$ng1" -v b="$(nginx_cpu "$p")" 'BEGIN { print a + b }'); done
  failures=$(grep -c '^player' "$work/failures-$name" || true)
  sent=$(tail -n +"$((lines0 + 1))" "$front/access.log" | awk '{ n += $2 } END { print n + 0 }')
  awk -v label="$label" -v n="$players" -v t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    -v sent="$sent" -v fpm="$(awk -v a="$fpm0" -v b="$fpm1" 'BEGIN { print b - a }')" \
    -v ng="$(awk -v a="$ng0" -v b="$ng1" 'BEGIN { print b - a }')" \
    -v cl="$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')" -v f="$failures" 'BEGIN {
      printf "%-34s %9.1f %8.1f %9.1f %9.1f %10.1f %9.0f%% %8d   (%.0f s)\n", label, n / t * 60, sent / t / 1e6,
        fpm, ng, cl, 100 * fpm / (fpm + ng), f, t }'
  if ((failures)); then head -n 5 "$work/failures-$name" >&2; fi
}
run_pass "nginx + php-fpm" origin "$origin" "$origin"
run_pass "through a caching proxy" edge "$edge" "$origin" "$edge"
edge_hits=$(awk '$3 == "GET" && $4 == "HIT"' "$edge/access.log" | wc -l)
edge_gets=$(awk '$3 == "GET" && ($4 == "HIT" || $4 == "MISS")' "$edge/access.log" | wc -l)
printf '\nThe proxy answered %s of %s cacheable GETs from its cache; the share is of the server'"'"'s CPU\n' \
  "$edge_hits" "$edge_gets"
echo "(php-fpm + nginx, the proxy included); the launchers' CPU is the players' side, here on the same cores."
