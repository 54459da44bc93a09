#!/usr/bin/env bash
# Gatehouse benchmarks: each figure beside the standard tool doing the same work, as a ratio.
#
#   bench/run.sh [--full] [--only LETTERS] [--keep] [--before BIN]
#
#   --full         the full sizes (needs about 6 GiB in $TMPDIR and roughly a quarter of an hour on
#                  two cores); default: the small sizes (about 600 MiB, a few minutes)
#   --only abcdefghijkl
#                  run only the named benchmarks
#   --keep         keep the work folder (printed at the start)
#   --before BIN   also time (b), (c), (g) and (h) with the engine and launcher of an earlier build
#                  (BIN holds its gatehouse_bench_engine, launcher and configsmith), interleaved with
#                  ours, and print each beside ours: what a change of the engine gained or lost
#
#                                   small default              --full
#   (a) full check of a tree        2,000 files of 1-64 KiB    20,000 files of 1-64 KiB (~640 MiB)
#       and separately              2 files of 32 MiB          8 files of 256 MiB
#       against md5sum on all cores (find | xargs -0 -P CORES md5sum, which xargs may hand to one
#       process, and find | xargs -0 -n N -P CORES md5sum, N <= 100, so that every core gets
#       files), on a warm page cache
#   (b) one payload over loopback   64 MiB                     256 MiB
#       against curl -s URL | bunzip2 | md5sum, and against the same with lbzip2 -d -n CORES
#   (c) 2,000 files of ~8 KiB: requests and wall time against curl -K (one connection, one request
#       per payload), then bunzip2 and md5sum over them
#   (d) peak memory while one file is written: 64 MiB and 256 MiB (--full: 256 MiB and 1 GiB);
#       and its payload decoded block-parallel (the engine's decoder fed from the file in pieces,
#       output digested): peak memory, and time against bunzip2 | md5sum and lbzip2 -d -n CORES
#   (e) publish of the (a) trees on all cores against one bzip2 -9 process over the same files,
#       and a republish of the unchanged tree against md5sum over it (one process)
#   (f) publish of one file      256 MiB                    1 GiB
#       against bzip2 -9; its payload must pass bunzip2 -t and decode to the file's bytes
#   (g) resume across runs: a payload of 64 MiB (--full: 256 MiB) cut at 90 % by one run and
#       finished by the next, against fetching it whole; beside curl -C - resuming the same
#       payload (then bunzip2 | md5sum, which the launcher's run includes)
#   (h) large payloads from a host  4 files of 32 MiB          8 files of 64 MiB
#       that caps each connection (nginx limit_rate 4m on the .bz2 payloads): a fresh install by
#       the headless launcher with connections = 2 in its gatehouse.ini against connections = 1,
#       and against curl fetching the payloads on one connection and with --parallel-max 2 (then
#       bunzip2 | md5sum over each); the files are sized so that every payload is over 9 MiB
#       (9,437,184 bytes) compressed and travels by a GET of its own
#   (i) the same fresh install     40 files of 0.5-1.5 MiB    the same (about 41 MB)
#       by the launcher in its window (Qt on an Xvfb server of its own; the Windows launcher under
#       Wine too when WINE_LAUNCHER names a launcher.exe and wine64 is there) against the headless
#       launcher: the time until data.dat is written, which ends every complete install
#   (j) patch day: an archive of    64 MiB                     512 MiB
#       packed data that barely compresses, changed as a patch changes one (eight 64 KiB regions
#       rewritten, 4 KiB inserted in the middle, 1 MiB appended), updated from the old copy by the
#       headless launcher (connections = 1) over a link of 10 MiB a second: bytes over the network
#       (the bodies nginx sent) and time, beside the launcher fetching the whole .bz2 payload (a list
#       published with --no-chunks), casync extract --seed of the old file (its store made by casync
#       make) and zsync -i of the old file (its .zsync made by zsyncmake; apt-get install casync
#       zsync, or their rows are left out), all from the same nginx.
#       The link is bench/link.py, a relay in front of that nginx which paces each direction with
#       one token bucket for all connections, in bursts of 64 KiB at most: all of a tool's requests
#       and answers share the 10 MiB a second, every chunk and range as much as the whole payload.
#       (nginx's limit_rate would not do: it paces each answer by itself, and lets out at once what
#       the socket takes, a few MB: every chunk whole, and zsync's range answer.) Its cost is small:
#       unlimited, against the same tools straight to nginx (best of ten interleaved runs, two
#       cores at a load of 4 to 6), no time moved by more than 2 % (the whole payload 2.47 s, 2.49 s
#       through it); at 10 MiB a second it takes about 7 % of a core.
#   (k) a fresh install of the same archive, unlimited: by chunks and by the .bz2 payload
#   (l) publish of the patched archive after the old one, beside a first publish of it: time, and
#       the bytes the store grew by
#
# Each time is the best of two or three runs. File contents compress about 3:1 with bzip2, as game data does. The servers are nginx with
# php-fpm running download.php on free loopback ports, as a community would host the tree; they
# are stopped at the end. Builds (Release, no sanitizers) in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

full=0 only=abcdefghijkl keep=0 before_bin=""
while (($#)); do
  case $1 in
    --full) full=1 ;;
    --before) before_bin=$(cd "$2" && pwd); shift ;;
    --only) only=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
wants() { [[ $only == *$1* ]]; }

KiB=1024 MiB=$((1024 * 1024))
if ((full)); then
  a_count=20000 a_big_count=8 a_big=$((256 * MiB)) b_size=$((256 * MiB)) d_sizes="$((256 * MiB)) $((1024 * MiB))"
  f_size=$((1024 * MiB)) g_size=$((256 * MiB)) h_count=8 h_size=$((64 * MiB)) j_size=$((512 * MiB))
else
  a_count=2000 a_big_count=2 a_big=$((32 * MiB)) b_size=$((64 * MiB)) d_sizes="$((64 * MiB)) $((256 * MiB))"
  f_size=$((256 * MiB)) g_size=$((64 * MiB)) h_count=4 h_size=$((32 * MiB)) j_size=$((64 * MiB))
fi
h_rate=4m  # nginx's units: 4 MiB a second on each connection
j_rate=$((10 * MiB))  # bytes a second over the (j) link
cores=$(nproc)

build=$root/build-bench
echo "Building in $build ..." >&2
gui=OFF
wants i && gui=ON  # the window needs the Qt front end
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATEHOUSE_SANITIZE=OFF \
  -DGATEHOUSE_BENCH=ON -DGATEHOUSE_TESTS=OFF -DGATEHOUSE_GUI=$gui >/dev/null
cmake --build "$build" --target bench launcher configsmith -j "$cores" >/dev/null
bin=$build/bin
engine=$bin/gatehouse_bench_engine

source bench/ports.sh  # the scripts run from the top of the tree
make_work gatehouse-bench

now() { date +%s.%N; }
# seconds CMD...: runs the command, prints the wall time in seconds.
seconds() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
# best N SETUP CMD...: N times SETUP (untimed, through eval) then CMD; prints the shortest wall
# time, so that other work on the machine disturbs the figures less.
best() {
  local n=$1 setup=$2 min="" t
  shift 2
  for _ in $(seq "$n"); do
    eval "$setup"
    t=$(seconds "$@")
    min=$(awk -v a="$min" -v b="$t" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
  done
  echo "$min"
}
mb() { awk -v n="$1" 'BEGIN { printf "%.0f", n / 1e6 }'; }
tree_bytes() { du -sb "$1" | cut -f1; }

header_shown=0
header() {
  ((header_shown)) && return
  header_shown=1
  printf '\n%-46s %14s %14s %8s  %s\n' "figure" "ours" "standard" "ratio" "target"
}
# row NAME OURS_SECONDS STANDARD_SECONDS BYTES TARGET: throughput of both and standard/ours.
row() {
  header
  awk -v name="$1" -v o="$2" -v s="$3" -v n="$4" -v t="$5" 'BEGIN {
    printf "%-46s %8.0f MB/s %8.0f MB/s %7.2fx  %s\n", name, n / o / 1e6, n / s / 1e6, s / o, t }'
}
# time_row NAME OURS_SECONDS STANDARD_SECONDS TARGET
time_row() {
  header
  awk -v name="$1" -v o="$2" -v s="$3" -v t="$4" 'BEGIN {
    printf "%-46s %12.2f s %12.2f s %7.2fx  %s\n", name, o, s, s / o, t }'
}
note() { header; printf '%-46s %s\n' "$1" "$2"; }
# before_row NAME OURS_SECONDS BEFORE_SECONDS: ours beside the earlier build's (--before).
before_row() { time_row "$1, before this build" "$2" "$3" "(standard: the --before build; >= 1.0x: no slower)"; }


# serve TREE NAME [RATE]: nginx (plain HTTP, keep-alive) + php-fpm over TREE; sets url, access_log
# and server_port. With RATE (nginx's units: 4m is 4 MiB), each .bz2 payload goes out at most RATE
# bytes a second, as from a host that caps every connection (bar a first burst of what the socket
# takes, a few MB). Each line of the access log starts with the connection's number, the time the
# answer ended, the seconds it took and the client's address, and ends with the bytes of its body.
serve() {
  local tree=$1 name=$2 rate=${3:-} prefix=$work/server-$2 fpm nginx_port fpm_port user
  mkdir -p "$prefix/tmp"
  cp "$root/server/download.php" "$tree/download.php"
  fpm=$(command -v php-fpm || ls /usr/sbin/php-fpm* | head -n1)
  user=$(id -un)
  fpm_port=$(free_port)
  {
    echo "[global]"; echo "pid = $prefix/fpm.pid"; echo "error_log = $prefix/fpm.log"; echo "daemonize = no"
    echo "[bench]"; echo "listen = 127.0.0.1:$fpm_port"; echo "pm = static"; echo "pm.max_children = $cores"
    if ((EUID == 0)); then echo "user = $user"; echo "group = $(id -gn)"; fi
  } >"$prefix/fpm.conf"
  local root_flag=()
  ((EUID == 0)) && root_flag=(-R)
  "$fpm" -F -y "$prefix/fpm.conf" -p "$prefix" "${root_flag[@]}" >"$prefix/fpm.out" 2>&1 &
  server_pids+=($!)
  wait_port "$fpm_port" || { cat "$prefix/fpm.out" >&2; exit 1; }
  nginx_port=$(free_port)
  access_log=$prefix/access.log
  cat >"$prefix/nginx.conf" <<CONF
$( ((EUID == 0)) && echo "user $user;")
worker_processes $cores;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 256; }
http {
  log_format connection '\$connection \$msec \$request_time \$remote_addr \$status \$request \$body_bytes_sent';
  access_log $access_log connection;
  client_body_temp_path $prefix/tmp/body; fastcgi_temp_path $prefix/tmp/fastcgi;
  proxy_temp_path $prefix/tmp/proxy; uwsgi_temp_path $prefix/tmp/uwsgi; scgi_temp_path $prefix/tmp/scgi;
  sendfile on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tree;
    location ~ /\. { deny all; }
$([[ -n $rate ]] && echo "    location ~ \.bz2\$ { limit_rate $rate; }")
    location = /download.php {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass 127.0.0.1:$fpm_port;
      fastcgi_buffering off;
    }
  }
}
CONF
  nginx -e "$prefix/error.log" -p "$prefix" -c "$prefix/nginx.conf" -g "daemon off;" >"$prefix/nginx.out" 2>&1 &
  server_pids+=($!)
  wait_port "$nginx_port" || { cat "$prefix/nginx.out" "$prefix/error.log" >&2; exit 1; }
  url="http://127.0.0.1:$nginx_port/"
  server_port=$nginx_port
}
requests() { wc -l <"$access_log"; }

# link RATE: a link of RATE bytes a second (0: unlimited) between the tools and the server that
# serve started last, shared by all their connections in each direction (bench/link.py); sets url
# to its end. The server's log names 127.0.0.2 as the client of every answer that went over it.
link() {
  local port
  port=$(free_port)
  python3 "$root/bench/link.py" "$port" "$server_port" "$1" 2>"$work/link-$port.err" &
  server_pids+=($!)
  wait_port "$port" || { cat "$work/link-$port.err" >&2; exit 1; }
  url="http://127.0.0.1:$port/"
}

# (a) to (i) measure the .bz2 payloads, so their lists are published without chunks; (j) to (l)
# measure the chunks.

# --- (a) and (e): the synthetic trees --------------------------------------------------------------
if wants a || wants e; then
  echo "Writing the trees ..." >&2
  "$bin/gatehouse_bench_tree" "$work/small" "$a_count" $((1 * KiB)) $((64 * KiB)) 1
  "$bin/gatehouse_bench_tree" "$work/big" "$a_big_count" "$a_big" "$a_big" 2
  for t in small big; do
    label="$(mb "$(tree_bytes "$work/$t")") MB"
    [[ $t == small ]] && label="$a_count files, $label" || label="$a_big_count files, $label"
    find "$work/$t" -type f -print0 | xargs -0 cat >/dev/null  # warm the cache

    ours=$(best 2 "rm -rf '$work/pub-$t'" "$bin/publish" --no-chunks "$work/$t" "$work/pub-$t")
    if wants e; then
      theirs=$(best 2 : sh -c "find '$work/$t' -type f -print0 | xargs -0 bzip2 -9 -c")
      time_row "(e) publish, $label" "$ours" "$theirs" ">= 1.8x vs one bzip2 -9"
      out=$("$bin/publish" --no-chunks "$work/$t" "$work/pub-$t")
      ours=$(best 3 : "$bin/publish" --no-chunks "$work/$t" "$work/pub-$t")
      theirs=$(best 3 : sh -c "find '$work/$t' -type f -print0 | xargs -0 md5sum")
      time_row "(e) republish unchanged, $label" "$ours" "$theirs" \
        "only hashes: $(sed -n 's/.*(\(.*\)).*/\1/p' <<<"$out") (vs one md5sum)"
    fi
    if wants a; then
      bytes=$(tree_bytes "$work/$t")
      "$engine" check "$work/$t" "$work/pub-$t/files.xml" >/dev/null  # warm
      ours=$(best 3 : "$engine" check "$work/$t" "$work/pub-$t/files.xml")
      # md5sum at its best: the files spread over all cores in chunks of at most 100.
      files=$(find "$work/$t" -type f | wc -l)
      per=$(((files + cores - 1) / cores))
      ((per > 100)) && per=100
      theirs=$(best 3 : sh -c "find '$work/$t' -type f -print0 | xargs -0 -n $per -P $cores md5sum")
      literal=$(best 3 : sh -c "find '$work/$t' -type f -print0 | xargs -0 -P $cores md5sum")
      row "(a) full check, $label" "$ours" "$literal" "$bytes" ">= 1.25x vs xargs -0 -P$cores md5sum"
      row "(a) the same, md5sum spread over the cores" "$ours" "$theirs" "$bytes" "(xargs -n $per -P$cores)"
    fi
  done
fi

# --- (b) and (d): one large payload over loopback ---------------------------------------------------
publish_one() {  # publish_one SIZE NAME: a tree with one file of SIZE bytes, published and served
  "$bin/gatehouse_bench_tree" "$work/$2" 1 "$1" "$1" 3
  "$bin/publish" --no-chunks "$work/$2" "$work/pub-$2" >/dev/null
  serve "$work/pub-$2" "$2"
}
if wants b; then
  echo "Publishing the (b) payload ..." >&2
  publish_one "$b_size" one
  payload_url="${url}d0/f0.dat.bz2"
  ours=$(best 3 "rm -rf '$work/fetch-b'" "$engine" fetch "$url" "$work/fetch-b")
  if [[ -n $before_bin ]]; then
    old=$(best 3 "rm -rf '$work/fetch-b'" "$before_bin/gatehouse_bench_engine" fetch "$url" "$work/fetch-b")
    ours=$(best 3 "rm -rf '$work/fetch-b'" "$engine" fetch "$url" "$work/fetch-b")
    before_row "(b) one payload over loopback" "$ours" "$old"
  fi
  theirs=$(best 3 : sh -c "curl -s '$payload_url' | bunzip2 | md5sum")
  row "(b) one payload over loopback, $(mb "$b_size") MB" "$ours" "$theirs" "$b_size" \
    ">= 1.7x vs curl | bunzip2 | md5sum"
  # lbzip2 has a decoder of its own, faster than libbz2's, which our blocks go through.
  lbzip=$(best 3 : sh -c "curl -s '$payload_url' | lbzip2 -d -n $cores | md5sum")
  row "(b) the same against lbzip2" "$ours" "$lbzip" "$b_size" ">= 0.8x vs curl | lbzip2 -d -n $cores | md5sum"
fi
if wants d; then
  i=0
  for size in $d_sizes; do
    echo "Publishing a $(mb "$size") MB file for (d) ..." >&2
    publish_one "$size" "peak$i"
    ours=$("$engine" fetch "$url" "$work/fetch-peak$i" | sed -n 's/.*peak memory \([0-9]*\) KiB.*/\1/p')
    theirs=$("$engine" peak "curl -s '${url}d0/f0.dat.bz2' | bunzip2 | md5sum" | sed -n 's/peak memory \([0-9]*\) KiB/\1/p')
    header
    awk -v name="(d) peak memory, $(mb "$size") MB file" -v o="$ours" -v s="$theirs" 'BEGIN {
      printf "%-46s %11.1f MiB %11.1f MiB %8s  %s\n", name, o / 1024, s / 1024, "", "< 64 MiB, flat in size (standard: its largest process)" }'
    # The same payload decoded block-parallel, straight from the file.
    payload=$work/pub-peak$i/d0/f0.dat.bz2
    want=$(md5sum <"$work/peak$i/d0/f0.dat" | cut -d' ' -f1)
    out=$("$engine" bunzip "$payload")
    [[ $out == "$want "* ]] || { echo "(d) block-parallel decode gave $out, want $want" >&2; exit 1; }
    ours=$(sed -n 's/.*peak memory \([0-9]*\) KiB.*/\1/p' <<<"$out")
    theirs=$("$engine" peak "lbzip2 -d -n $cores -c '$payload' | md5sum" | sed -n 's/peak memory \([0-9]*\) KiB/\1/p')
    awk -v name="(d) block-parallel decode, $(mb "$size") MB file" -v o="$ours" -v s="$theirs" 'BEGIN {
      printf "%-46s %11.1f MiB %11.1f MiB %8s  %s\n", name, o / 1024, s / 1024, "", "< 64 MiB, flat in size (standard: lbzip2 -n '"$cores"')" }'
    ours=$(best 2 : "$engine" bunzip "$payload")
    theirs=$(best 2 : sh -c "bunzip2 -c '$payload' | md5sum")
    row "(d) block-parallel decode + MD5, $(mb "$size") MB" "$ours" "$theirs" "$size" "vs bunzip2 | md5sum"
    theirs=$(best 2 : sh -c "lbzip2 -d -n $cores -c '$payload' | md5sum")
    row "(d) the same against lbzip2" "$ours" "$theirs" "$size" "vs lbzip2 -d -n $cores | md5sum"
    rm -rf "$work/fetch-peak$i" "$work/peak$i"
    i=$((i + 1))
  done
fi

# --- (f): publish of one large file -------------------------------------------------------------------
if wants f; then
  echo "Writing the (f) file ..." >&2
  "$bin/gatehouse_bench_tree" "$work/large" 1 "$f_size" "$f_size" 5
  source=$work/large/d0/f0.dat
  cat "$source" >/dev/null  # warm the cache
  ours=$(best 2 "rm -rf '$work/pub-large'" "$bin/publish" --no-chunks "$work/large" "$work/pub-large")
  theirs=$(best 2 : sh -c "bzip2 -9 -c '$source'")
  payload=$work/pub-large/d0/f0.dat.bz2
  bunzip2 -t "$payload" || { echo "(f) bunzip2 -t refused the payload" >&2; exit 1; }
  [[ $(bunzip2 -c "$payload" | md5sum) == "$(md5sum <"$source")" ]] ||
    { echo "(f) the payload does not decode to the file" >&2; exit 1; }
  row "(f) publish of one file, $(mb "$f_size") MB" "$ours" "$theirs" "$f_size" \
    ">= 1.8x vs bzip2 -9 (bunzip2 -t: ok, same bytes)"
  note "(f) payload size" "ours $(stat -c %s "$payload") bytes, bzip2 -9 $(bzip2 -9 -c "$source" | wc -c) bytes"
  chunked=$(best 2 "rm -rf '$work/pub-large'" "$bin/publish" "$work/large" "$work/pub-large")
  time_row "(f) the same with its chunks (the default)" "$chunked" "$theirs" "(vs bzip2 -9)"
  rm -rf "$work/large" "$work/pub-large"
fi

# --- (c): many small files --------------------------------------------------------------------------
if wants c; then
  echo "Publishing the (c) tree ..." >&2
  "$bin/gatehouse_bench_tree" "$work/many" 2000 $((7 * KiB)) $((9 * KiB)) 4
  "$bin/publish" --no-chunks "$work/many" "$work/pub-many" >/dev/null
  serve "$work/pub-many" many
  before=$(requests)
  "$engine" fetch "$url" "$work/fetch-c" >/dev/null
  ours_requests=$(($(requests) - before))
  ours=$(best 3 "rm -rf '$work/fetch-c'" "$engine" fetch "$url" "$work/fetch-c")
  if [[ -n $before_bin ]]; then
    old=$(best 3 "rm -rf '$work/fetch-c'" "$before_bin/gatehouse_bench_engine" fetch "$url" "$work/fetch-c")
    ours=$(best 3 "rm -rf '$work/fetch-c'" "$engine" fetch "$url" "$work/fetch-c")
    before_row "(c) 2,000 files of ~8 KiB" "$ours" "$old"
  fi
  config=$work/curl.conf
  (cd "$work/pub-many" && find . -name '*.bz2' | sed 's|^\./||') |
    while read -r p; do printf 'url = "%s%s"\noutput = "%s/fetch-curl/%s"\n' "$url" "$p" "$work" "$p"; done >"$config"
  before=$(requests)
  curl -s --create-dirs -K "$config"
  theirs_requests=$(($(requests) - before))
  theirs=$(best 3 "rm -rf '$work/fetch-curl'" sh -c "curl -s --create-dirs -K '$config' &&
    find '$work/fetch-curl' -name '*.bz2' -print0 | xargs -0 bunzip2 &&
    find '$work/fetch-curl' -type f -print0 | xargs -0 md5sum")
  time_row "(c) 2,000 files of ~8 KiB" "$ours" "$theirs" ">= 2x"
  note "(c) requests" "ours $ours_requests, standard $theirs_requests (target: at most 3)"
fi

# --- (g): a payload cut at 90 % and resumed by the next run -----------------------------------------
if wants g; then
  echo "Publishing the (g) payload ..." >&2
  publish_one "$g_size" resume
  payload_url="${url}d0/f0.dat.bz2"
  payload_bytes=$(stat -c %s "$work/pub-resume/d0/f0.dat.bz2")
  cut=$((payload_bytes * 9 / 10))
  whole=$(best 3 "rm -rf '$work/fetch-g'" "$engine" fetch "$url" "$work/fetch-g")
  # The untimed first run stops at 90 % and keeps what arrived; the timed one finishes it.
  resumed=$(best 3 "rm -rf '$work/fetch-g'; '$engine' fetch '$url' '$work/fetch-g' --stop-at 90 >/dev/null || true" \
    "$engine" fetch "$url" "$work/fetch-g")
  if [[ -n $before_bin ]]; then
    old=$(best 3 "rm -rf '$work/fetch-g'; '$before_bin/gatehouse_bench_engine' fetch '$url' '$work/fetch-g' --stop-at 90 >/dev/null || true" \
      "$before_bin/gatehouse_bench_engine" fetch "$url" "$work/fetch-g")
    resumed=$(best 3 "rm -rf '$work/fetch-g'; '$engine' fetch '$url' '$work/fetch-g' --stop-at 90 >/dev/null || true" \
      "$engine" fetch "$url" "$work/fetch-g")
    before_row "(g) the resumed run" "$resumed" "$old"
  fi
  curl_whole=$(best 3 "rm -f '$work/curl-g.bz2'" sh -c "curl -s -o '$work/curl-g.bz2' '$payload_url' &&
    bunzip2 -c '$work/curl-g.bz2' | md5sum")
  curl_resumed=$(best 3 "curl -s -r 0-$((cut - 1)) -o '$work/curl-g.bz2' '$payload_url'" \
    sh -c "curl -s -C - -o '$work/curl-g.bz2' '$payload_url' && bunzip2 -c '$work/curl-g.bz2' | md5sum")
  time_row "(g) resume at 90 %, $(mb "$g_size") MB file" "$resumed" "$curl_resumed" "(time of the resumed run)"
  header
  awk -v name="(g) the resumed run / the whole fetch" -v o="$resumed" -v ow="$whole" -v s="$curl_resumed" \
    -v sw="$curl_whole" 'BEGIN { printf "%-46s %13.0f %% %13.0f %%  %8s  %s\n", name, 100 * o / ow, 100 * s / sw, "",
      "<= 15 %" }'
fi

# --- (h): large payloads from a host that caps each connection ----------------------------------------
if wants h; then
  echo "Publishing the (h) tree ..." >&2
  "$bin/gatehouse_bench_tree" "$work/capped" "$h_count" "$h_size" "$h_size" 6
  "$bin/publish" --no-chunks "$work/capped" "$work/pub-capped" >/dev/null
  # Only payloads over 9,437,184 bytes (SingleFetchLimit) travel by GETs of their own, side by side.
  small=$(find "$work/pub-capped" -name '*.bz2' -size -9437185c | wc -l)
  ((small == 0)) || { echo "(h) $small payloads are not over 9,437,184 bytes; make the files larger" >&2; exit 1; }
  serve "$work/pub-capped" capped "$h_rate"
  "$bin/configsmith" write --in "$bin/launcher" --out "$work/launcher-h" --url "$url" --run game >/dev/null
  # The access log's length before a run, so that the lines of the last timed run can be told apart.
  mark() { requests >"$work/h-mark"; }
  # The most payload requests in flight at once since the mark: nginx's connections side by side.
  at_once() {
    tail -n +$(($(cat "$work/h-mark") + 1)) "$access_log" |
      awk '/\.bz2 / { printf "%.3f 1\n%.3f -1\n", $2 - $3, $2 }' | sort -k1,1n -k2,2n |
      awk '{ n += $2; if (n > most) most = n } END { print most + 0 }'
  }
  fresh_install() {  # fresh_install N [LAUNCHER]: an empty game folder with the launcher and connections = N
    rm -rf "$work/install-h"
    mkdir -p "$work/install-h"
    cp "${2:-$work/launcher-h}" "$work/install-h/launcher"
    echo "connections = $1" >"$work/install-h/gatehouse.ini"
    mark
  }
  launch() {
    (cd "$work/install-h" && ./launcher --headless 2>"$work/launcher-h.err") ||
      { cat "$work/launcher-h.err" >&2; return 1; }
  }
  installed() {  # installed N: the last run's folder holds exactly the tree
    diff -rq "$work/capped" "$work/install-h" -x launcher -x gatehouse.ini -x data.dat -x .launcher.lock >&2 ||
      { echo "(h) the install with connections = $1 differs from the tree" >&2; exit 1; }
  }
  ours1=$(best 2 "fresh_install 1" launch)
  installed 1
  at_once1=$(at_once)
  ours2=$(best 2 "fresh_install 2" launch)
  installed 2
  at_once2=$(at_once)
  if [[ -n $before_bin ]]; then
    "$before_bin/configsmith" write --in "$before_bin/launcher" --out "$work/launcher-h-before" --url "$url" --run game >/dev/null
    old1=$(best 2 "fresh_install 1 '$work/launcher-h-before'" launch)
    old2=$(best 2 "fresh_install 2 '$work/launcher-h-before'" launch)
    installed 2
    ours1=$(best 2 "fresh_install 1" launch)
    ours2=$(best 2 "fresh_install 2" launch)
    before_row "(h) connections = 2" "$ours2" "$old2"
    before_row "(h) connections = 1" "$ours1" "$old1"
    note "(h) connections = 2 vs 1, before this build" "$(awk -v a="$old1" -v b="$old2" 'BEGIN { printf "%.2fx", a / b }')"
  fi
  config=$work/curl-h.conf
  (cd "$work/pub-capped" && find . -name '*.bz2' | sort | sed 's|^\./||') |
    while read -r p; do printf 'url = "%s%s"\noutput = "%s/curl-h/%s"\n' "$url" "$p" "$work" "$p"; done >"$config"
  curl_h() {  # curl_h [OPTION...]: the payloads by curl, then each through bunzip2 | md5sum
    curl -s --no-progress-meter --create-dirs "$@" -K "$config" || return 1
    find "$work/curl-h" -name '*.bz2' | sort | while read -r f; do bunzip2 -c "$f" | md5sum; done
  }
  serial=$(best 2 "rm -rf '$work/curl-h'; mark" curl_h)
  at_once_serial=$(at_once)
  parallel=$(best 2 "rm -rf '$work/curl-h'; mark" curl_h --parallel --parallel-max 2)
  at_once_parallel=$(at_once)
  bytes=$(tree_bytes "$work/capped")
  payload=$(find "$work/pub-capped" -name '*.bz2' -printf '%s\n' | sort -n | head -n1)
  note "(h) $h_count files of $(mb "$h_size") MB, $h_rate/s a connection" \
    "payloads of $(mb "$payload") MB and more; install by the headless launcher"
  row "(h) connections = 2 vs connections = 1" "$ours2" "$ours1" "$bytes" "up to 2x (standard: connections = 1)"
  row "(h) connections = 2 vs curl --parallel-max 2" "$ours2" "$parallel" "$bytes" "vs curl --parallel-max 2, then bunzip2 | md5sum"
  row "(h) connections = 2 vs curl, one connection" "$ours2" "$serial" "$bytes" "vs curl -K, then bunzip2 | md5sum"
  note "(h) payloads in flight at once, at most" \
    "ours $at_once2 (connections = 1: $at_once1), curl --parallel-max 2: $at_once_parallel, curl: $at_once_serial"
  if grep -q 'unknown key "connections"' "$work/launcher-h.err"; then
    note "(h) this launcher does not know connections" "both runs used its one connection; the figures wait for it"
  fi
  rm -rf "$work/capped" "$work/install-h" "$work/curl-h"
fi

if wants i; then
  echo "Publishing the (i) tree ..." >&2
  "$bin/gatehouse_bench_tree" "$work/window" 40 $((512 * KiB)) $((1536 * KiB)) 9
  "$bin/publish" --no-chunks "$work/window" "$work/pub-window" >/dev/null
  serve "$work/pub-window" window
  "$bin/configsmith" write --in "$bin/launcher" --out "$work/launcher-i" --url "$url" --run game >/dev/null
  # An X server of its own: it names its display once it takes connections.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/i-display" >/dev/null 2>&1 &
  xvfb_i=$!
  for _ in $(seq 100); do [ -s "$work/i-display" ] && break; sleep 0.1; done
  display_i=:$(head -n 1 "$work/i-display")
  fresh_i() {  # fresh_i LAUNCHER: an empty game folder holding that launcher
    rm -rf "$work/install-i"
    mkdir -p "$work/install-i"
    cp "$1" "$work/install-i/$(basename "$1")"
  }
  headless_i() { (cd "$work/install-i" && ./launcher-i --headless >/dev/null 2>&1); }
  # window_i COMMAND...: starts the window, waits for data.dat, then ends the window (the window
  # stays open after its run, for Play).
  window_i() {
    local pid
    (cd "$work/install-i" && exec env DISPLAY="$display_i" "$@" >/dev/null 2>&1) &
    pid=$!
    local waited=0
    while [ ! -s "$work/install-i/data.dat" ]; do
      kill -0 "$pid" 2>/dev/null || { echo "(i) the window ended without data.dat" >&2; return 1; }
      # A window that shows a box instead (a failed run) would wait for ever.
      ((++waited < 30000)) || { kill "$pid"; echo "(i) no data.dat after ten minutes" >&2; return 1; }
      sleep 0.02
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  }
  terminal=$(best 2 "fresh_i '$work/launcher-i'" headless_i)
  window=$(best 2 "fresh_i '$work/launcher-i'" window_i env QT_QPA_PLATFORM=xcb ./launcher-i)
  bytes=$(tree_bytes "$work/window")
  note "(i) $(mb "$bytes") MB in 40 files, a fresh install" "until data.dat is written"
  time_row "(i) the Qt window vs the headless launcher" "$window" "$terminal" "at least 0.91x (within 1.1x)"
  if [ -n "${WINE_LAUNCHER:-}" ] && command -v /usr/lib/wine/wine64 >/dev/null; then
    "$bin/configsmith" write --in "$WINE_LAUNCHER" --out "$work/launcher-i.exe" --url "$url" --run game >/dev/null
    wine_headless() { (cd "$work/install-i" && DISPLAY="$display_i" /usr/lib/wine/wine64 ./launcher-i.exe --headless >/dev/null 2>&1); }
    wine_terminal=$(best 2 "fresh_i '$work/launcher-i.exe'" wine_headless)
    wine_window=$(best 2 "fresh_i '$work/launcher-i.exe'" window_i /usr/lib/wine/wine64 ./launcher-i.exe)
    time_row "(i) the Win32 window vs headless, under Wine" "$wine_window" "$wine_terminal" "at least 0.91x (within 1.1x)"
  fi
  kill "$xvfb_i" 2>/dev/null || true
  rm -rf "$work/window" "$work/pub-window" "$work/install-i"
fi

# --- (j), (k), (l): patch day for a large archive -----------------------------------------------------
if wants j || wants k || wants l; then
  echo "Writing the (j) archive and its patched copy ..." >&2
  # Packed data that barely compresses, the same every time: an AES-CTR key stream.
  # (openssl ends on the broken pipe once head has its bytes.)
  stream() { { openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -in /dev/zero 2>/dev/null || true; } | head -c "$1"; }
  mkdir -p "$work/v1/data" "$work/v2/data"
  old_file=$work/v1/data/pack.dat new_file=$work/v2/data/pack.dat
  stream "$j_size" archive >"$old_file"
  # What a patch does to an archive: a few entries rewritten in place, one grown, more appended.
  cp "$old_file" "$work/j-edit"
  for k in 1 2 3 4 5 6 7 8; do
    stream $((64 * KiB)) "region$k" |
      dd of="$work/j-edit" bs=$((64 * KiB)) seek=$((k * j_size / 9 / (64 * KiB))) conv=notrunc status=none
  done
  half=$((j_size / 2))
  { head -c "$half" "$work/j-edit"; stream $((4 * KiB)) inserted; tail -c +$((half + 1)) "$work/j-edit"
    stream "$MiB" appended; } >"$new_file"
  rm "$work/j-edit"
  changed=$((8 * 64 * KiB + 4 * KiB + MiB))

  # (l) and the lists the others fetch: v1, then v2 over it; v2 alone; v2 without chunks.
  cat "$old_file" "$new_file" >/dev/null
  first=$(best 2 "rm -rf '$work/pub-first'" "$bin/publish" "$work/v2" "$work/pub-first")
  again=$(best 2 "rm -rf '$work/pub-j'; '$bin/publish' '$work/v1' '$work/pub-j' >/dev/null" \
    "$bin/publish" "$work/v2" "$work/pub-j")
  rm -rf "$work/pub-j"
  "$bin/publish" "$work/v1" "$work/pub-j" >/dev/null
  store_before=$(du -sb "$work/pub-j/chunks" | cut -f1)
  "$bin/publish" "$work/v2" "$work/pub-j" >/dev/null
  store_after=$(du -sb "$work/pub-j/chunks" | cut -f1)
  "$bin/publish" --no-chunks "$work/v2" "$work/pub-whole" >/dev/null
  if wants l; then
    only_first=$(best 2 "rm -rf '$work/pub-only'" "$bin/publish" --chunks-only "$work/v2" "$work/pub-only")
    only_again=$(best 2 "rm -rf '$work/pub-only'; '$bin/publish' --chunks-only '$work/v1' '$work/pub-only' >/dev/null" \
      "$bin/publish" --chunks-only "$work/v2" "$work/pub-only")
    rm -rf "$work/pub-only"
    time_row "(l) publish of the patched archive over the old" "$again" "$first" "(standard: a first publish of it)"
    time_row "(l) the same, --chunks-only (no .bz2 payload)" "$only_again" "$only_first" "(standard: a first publish of it)"
    note "(l) the store grew by" "$(mb $((store_after - store_before))) MB for $(mb "$changed") MB changed, of $(mb "$(stat -c %s "$new_file")") MB"
  fi

  # casync's store and index, and zsync's control file, beside the same file; a tool that is not
  # installed loses its row.
  mkdir -p "$work/pub-casync" "$work/pub-zsync"
  j_tools="ours whole" j_missing=""
  if wants j; then
    if command -v casync >/dev/null; then
      casync make --store="$work/pub-casync/store.castr" "$work/pub-casync/pack.caibx" "$new_file" >/dev/null
      j_tools+=" casync"
    else
      j_missing+=" casync"
    fi
    if command -v zsync >/dev/null && command -v zsyncmake >/dev/null; then
      cp "$new_file" "$work/pub-zsync/pack.dat"
      (cd "$work/pub-zsync" && zsyncmake -o pack.zsync -u pack.dat pack.dat >/dev/null 2>&1)
      j_tools+=" zsync"
    else
      j_missing+=" zsync"
    fi
  fi

  # One nginx for all four, behind one link of j_rate bytes a second: all of a tool's connections
  # and requests share it, the whole .bz2 payload as much as each chunk and range.
  mkdir -p "$work/pub-all"
  for d in j whole casync zsync; do ln -s "$work/pub-$d" "$work/pub-all/$d"; done
  serve "$work/pub-all" patch
  link "$j_rate"
  for d in j whole; do
    "$bin/configsmith" write --in "$bin/launcher" --out "$work/launcher-$d" --url "${url}$d/" --run game >/dev/null
  done
  mark_j() { wc -l <"$access_log" >"$work/j-mark"; }
  # sent: the bytes of the bodies answered since the mark, all of which must have crossed the link.
  sent() {
    tail -n +$(($(cat "$work/j-mark") + 1)) "$access_log" | awk '$4 != "127.0.0.2" { around++ } { n += $NF }
      END { if (around) { print "(j) " around " answers went around the link" > "/dev/stderr"; exit 1 } print n + 0 }'
  }
  old_copy() {  # old_copy WHICH [LAUNCHER]: a game folder holding the old archive and the launcher
    rm -rf "$work/install-j"
    mkdir -p "$work/install-j/data"
    cp "$old_file" "$work/install-j/data/pack.dat"
    if [[ -n ${2:-} ]]; then
      cp "$2" "$work/install-j/launcher"
      echo "connections = 1" >"$work/install-j/gatehouse.ini"
    fi
    sync
    mark_j
  }
  launch_j() {
    (cd "$work/install-j" && ./launcher --headless >/dev/null 2>"$work/launcher-j.err") ||
      { cat "$work/launcher-j.err" >&2; return 1; }
  }
  same_as_new() {  # same_as_new FILE NAME
    cmp -s "$1" "$new_file" || { echo "(j) $2 did not make the patched archive" >&2; exit 1; }
  }
  if wants j; then
    # First the link alone: two connections at once share its rate, with no more on top than its
    # one burst of 64 KiB (link.py's BURST).
    probe="${url}whole/$(cd "$work/pub-whole" && find . -name '*.bz2' | head -n1 | cut -c3-)"
    t_link=$(best 2 mark_j sh -c "curl -s -r 0-$((8 * MiB - 1)) '$probe' -o /dev/null &
      curl -s -r 0-$((8 * MiB - 1)) '$probe' -o /dev/null; wait")
    b_link=$(sent)
    if ((b_link != 16 * MiB)) ||
      awk -v b="$b_link" -v t="$t_link" -v r="$j_rate" 'BEGIN { exit !(b - 65536 > t * r) }'; then
      echo "(j) the link passed $b_link bytes of $((16 * MiB)) in $t_link s, at $j_rate bytes a second" >&2
      exit 1
    fi
    t_ours=$(best 2 "old_copy x '$work/launcher-j'" launch_j)
    same_as_new "$work/install-j/data/pack.dat" "the launcher"
    b_ours=$(sent)
    old_copy x "$work/launcher-j"
    j_peak=$("$engine" peak "cd '$work/install-j' && ./launcher --headless >/dev/null 2>&1" |
      sed -n 's/peak memory \([0-9]*\) KiB/\1/p')
    same_as_new "$work/install-j/data/pack.dat" "the launcher (peak memory)"
    t_whole=$(best 2 "old_copy x '$work/launcher-whole'" launch_j)
    same_as_new "$work/install-j/data/pack.dat" "the launcher from the .bz2 payload"
    b_whole=$(sent)
    if [[ $j_tools == *casync* ]]; then
      t_casync=$(best 2 "old_copy x; rm -f '$work/casync-out'" casync extract --store="${url}casync/store.castr" \
        --seed="$work/install-j/data/pack.dat" "${url}casync/pack.caibx" "$work/casync-out")
      same_as_new "$work/casync-out" "casync"
      b_casync=$(sent)
    fi
    if [[ $j_tools == *zsync* ]]; then
      t_zsync=$(best 2 "old_copy x; rm -f '$work/zsync-out'" sh -c "cd '$work' && zsync -q \
        -i '$work/install-j/data/pack.dat' -o '$work/zsync-out' '${url}zsync/pack.zsync'")
      same_as_new "$work/zsync-out" "zsync"
      b_zsync=$(sent)
    fi
    header
    printf '%-46s %s\n' "(j) patch day, $(mb "$j_size") MB archive, $((j_rate / MiB)) MiB/s link" \
      "$(mb "$changed") MB changed; bytes over the network and time of the update"
    for who in $j_tools; do
      eval "t=\$t_$who b=\$b_$who"
      case $who in
        ours) label="the launcher, by chunks" ;;
        whole) label="the launcher, the whole .bz2 payload" ;;
        casync) label="casync extract --seed" ;;
        zsync) label="zsync -i" ;;
      esac
      awk -v name="(j)   $label" -v b="$b" -v t="$t" -v o="$b_ours" -v ot="$t_ours" 'BEGIN {
        printf "%-46s %9.2f MB %10.2f s   bytes %.2fx, time %.2fx of ours\n", name, b / 1e6, t, b / o, t / ot }'
    done
    note "(j) the link, two connections at once" "$(awk -v b="$b_link" -v t="$t_link" -v r="$j_rate" 'BEGIN {
      printf "%.2f MB/s together (its rate: %.2f MB/s)", b / t / 1e6, r / 1e6 }')"
    if [[ -n $j_missing ]]; then
      note "(j) not installed, so no row:$j_missing" "apt-get install$j_missing"
    fi
    note "(j) peak memory of the patching launcher" "$(awk -v k="$j_peak" 'BEGIN { printf "%.1f MiB", k / 1024 }') (target: under 64 MiB, flat in size)"
    note "(j) targets" "bytes <= 2 x changed + index ($(mb $((2 * changed))) MB + index), time <= 1/10 of the whole payload's, ahead of casync and zsync"
  fi
  if wants k; then
    fresh_j() {  # fresh_j LAUNCHER: an empty game folder with the launcher, connections as it comes
      rm -rf "$work/install-j"
      mkdir -p "$work/install-j"
      cp "$1" "$work/install-j/launcher"
      sync
      mark_j
    }
    # Unlimited: a server of its own with no cap.
    serve "$work/pub-all" fresh
    for d in j whole; do
      "$bin/configsmith" write --in "$bin/launcher" --out "$work/launcher-k$d" --url "${url}$d/" --run game >/dev/null
    done
    k_chunks=$(best 3 "fresh_j '$work/launcher-kj'" launch_j)
    same_as_new "$work/install-j/data/pack.dat" "a fresh install by chunks"
    k_whole=$(best 3 "fresh_j '$work/launcher-kwhole'" launch_j)
    same_as_new "$work/install-j/data/pack.dat" "a fresh install from the .bz2 payload"
    time_row "(k) fresh install, chunks vs the .bz2 payload" "$k_chunks" "$k_whole" "(standard: the .bz2 payload)"
  fi
  rm -rf "$work/v1" "$work/v2" "$work/pub-"{first,j,whole,casync,zsync} "$work/install-j"
fi
