# What the benchmarks share: their work folder and servers, and loopback ports for the servers.
# Sourced by bench/run.sh and bench/patch_day.sh.

# make_work NAME: a fresh work folder in $work; the servers whose ids go into server_pids are
# stopped at exit, and the folder removed unless keep is set.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  server_pids=()
  trap cleanup_work EXIT
  echo "Working in $work" >&2
}
cleanup_work() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((keep)); then echo "Kept $work" >&2; else rm -rf "$work"; fi
}

# free_port: prints a loopback port nothing listens on.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# wait_port PORT: waits up to 10 s for a server to listen on PORT.
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
