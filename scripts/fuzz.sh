#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ (fuzz/*_fuzz.cpp) as a libFuzzer binary with clang and runs it.
#
#   scripts/fuzz.sh [target...]
#       Each target for FUZZ_SECONDS (default 30) from its seeds in fuzz/corpus/<target>/; the
#       inputs found stay in the build folder. A finding stops the script with the fuzzer's report.
#   scripts/fuzz.sh --campaign [--max-time SECONDS] [--runs N] [--minimise] [target...]
#       Each target until it has run N inputs (default 10 million) or for SECONDS (no limit by
#       default), growing a corpus kept outside the clone (GATEHOUSE_FUZZ_CORPUS, default
#       ~/.cache/gatehouse/fuzz-corpus/<target>). A finding is kept beside it (fuzz-findings/) and
#       the campaign goes on with the next target. Ends with one line per target: inputs run, inputs
#       a second, corpus size, coverage (libFuzzer's cov and ft) and findings.
#       --minimise then adds to fuzz/corpus/<target>/ the fewest grown inputs that reach code the
#       seeds do not (libFuzzer's -merge=1 on edges alone, not hit counts, which would keep hundreds
#       of near-copies); the named seeds stay as they are.
#
# A target may have fuzz/<target>.options: libFuzzer flags, one a line (# starts a comment), such as
# the input size that still reaches everything it reads (-max_len) or a dictionary (-dict).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${GATEHOUSE_FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

campaign=0
minimise=0
max_time=0
runs=10000000
targets=()
while (($#)); do
  case $1 in
    --campaign) campaign=1 ;;
    --minimise | --minimize) minimise=1 ;;
    --max-time) max_time=$2; shift ;;
    --runs) runs=$2; shift ;;
    -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if ((minimise && !campaign)); then
  echo "fuzz.sh: --minimise goes with --campaign" >&2
  exit 2
fi
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGATEHOUSE_FUZZ=ON -DGATEHOUSE_TESTS=OFF -DGATEHOUSE_GUI=OFF \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# The target's own flags from fuzz/<target>.options.
options() {
  local file="fuzz/$1.options"
  [ -f "$file" ] || return 0
  grep -v '^[[:space:]]*\(#\|$\)' "$file"
}

common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

if ((!campaign)); then
  for t in "${targets[@]}"; do
    work="$build/fuzz-corpus/$t"
    mkdir -p "$work" "$build/fuzz-crashes/$t"
    mapfile -t extra < <(options "$t")
    echo "fuzz: $t for ${seconds}s"
    "$build/fuzz/$t" -max_total_time="$seconds" "${common[@]}" "${extra[@]}" \
      -artifact_prefix="$build/fuzz-crashes/$t/" "$work" "fuzz/corpus/$t"
  done
  exit 0
fi

store=${GATEHOUSE_FUZZ_CORPUS:-$HOME/.cache/gatehouse/fuzz-corpus}
limits=(-runs="$runs")
((max_time > 0)) && limits+=(-max_total_time="$max_time")
table=()
found_any=0
for t in "${targets[@]}"; do
  corpus="$store/$t"
  findings="$store/fuzz-findings/$t"
  log="$store/logs/$t.log"
  mkdir -p "$corpus" "$findings" "$store/logs"
  mapfile -t extra < <(options "$t")
  echo "fuzz: $t (at most $runs inputs${max_time:+, $max_time s})"
  before=$(find "$findings" -type f | wc -l)
  status=0
  "$build/fuzz/$t" "${limits[@]}" "${common[@]}" "${extra[@]}" -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  found=$(($(find "$findings" -type f | wc -l) - before))
  if ((status != 0 && found == 0)); then found=1; fi  # stopped without leaving an input: see the log
  if ((found)); then
    found_any=1
    echo "fuzz: $t: finding, see $log and $findings/" >&2
  fi
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  execs=$(stat number_of_executed_units)
  rate=$(stat average_exec_per_sec)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  size=$(find "$corpus" "fuzz/corpus/$t" -type f | wc -l)
  table+=("$(printf '%-22s %11s %8s %7s %6s %7s %8s' "$t" "${execs:--}" "${rate:--}" "$size" \
    "${cov:--}" "${ft:--}" "$found")")

  if ((minimise && !found)); then
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    "$build/fuzz/$t" -merge=1 -use_counters=0 "${extra[@]}" -artifact_prefix="$findings/" \
      "fuzz/corpus/$t" "$corpus" >>"$log" 2>&1
    echo "fuzz: $t: fuzz/corpus/$t holds $(find "fuzz/corpus/$t" -type f | wc -l) inputs (was $before)"
  fi
done

printf '%-22s %11s %8s %7s %6s %7s %8s\n' target executions exec/s corpus cov ft findings
printf '%s\n' "${table[@]}"
exit "$found_any"
