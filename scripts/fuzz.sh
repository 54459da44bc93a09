#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ (fuzz/*_fuzz.cpp) as a libFuzzer binary with clang and runs each
# for FUZZ_SECONDS (default 30), starting from its seeds in fuzz/corpus/<target>/. Inputs found along
# the way stay in the build folder; a crash stops the script with the fuzzer's report.
#   usage: scripts/fuzz.sh [target...]     (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${GATEHOUSE_FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if (($#)); then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("$name")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGATEHOUSE_FUZZ=ON -DGATEHOUSE_TESTS=OFF -DGATEHOUSE_GUI=OFF \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work" "$build/fuzz-crashes/$t"
  echo "fuzz: $t for ${seconds}s"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-crashes/$t/" "$work" "fuzz/corpus/$t"
done
