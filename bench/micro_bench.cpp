// Per-call figures of the pieces the benchmarks' totals are made of.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/glob.h"
#include "engine/codecs/md5.h"
#include "engine/codecs/md5_lanes.h"
#include "engine/fetching/entry_requests.h"
#include "engine/installing/checker.h"
#include "engine/run/transfer.h"

namespace {

using namespace gatehouse;

// MD5 of bytes in memory: the ceiling for any file digest.
void BM_Md5Memory(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    TMd5 md5;
    Md5Digest d;
    md5.Start();
    md5.Update(data.data(), data.size());
    md5.Finish(d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Memory)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// MD5 lanes: one MiB in each of the first `lanes` lanes of groups `width` wide. One lane runs a
// scalar chain, two a pair of chains, a whole group the vector kernel; per_lane is what each lane
// gets. A lone lane sent through the vector kernel would cost a whole group, so width/width's
// per_lane is what it would get there: compare it with width/1 and with Md5Memory/1048576
// (OpenSSL's MD5 of as many bytes).
void BM_Md5Lanes(benchmark::State& state) {
  const auto width = static_cast<std::size_t>(state.range(0));
  const auto lanes = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t Bytes = 1 << 20;
  const std::vector<std::uint8_t> data(Bytes, 'x');
  std::array<const std::uint8_t*, Md5LaneCount> pointers;
  pointers.fill(data.data());
  Md5LaneState lanesState;
  for (std::size_t i = 0; i < Md5LaneCount; ++i) Md5LaneStart(lanesState, i);
  const std::uint32_t active = (1u << lanes) - 1;
  for (auto _ : state) {
    Md5LanesCompressWidth(width, lanesState, pointers, active, Bytes / Md5BlockSize);
    benchmark::DoNotOptimize(lanesState);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lanes * Bytes));
  state.counters["per_lane"] = benchmark::Counter(static_cast<double>(state.iterations() * Bytes),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_Md5Lanes)->ArgNames({"width", "lanes"})->Apply([](benchmark::internal::Benchmark* b) {
  for (const std::size_t width : Md5LaneWidths()) {
    for (const std::size_t lanes : {std::size_t{1}, std::size_t{2}, width})
      b->Args({static_cast<std::int64_t>(width), static_cast<std::int64_t>(lanes)});
  }
});

// FileMD5 of a file in the page cache: what one checker spends per entry.
void BM_FileMD5(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("gatehouse-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(static_cast<std::size_t>(state.range(0)), 'x');
  }
  for (auto _ : state) {
    Md5Digest d;
    benchmark::DoNotOptimize(FileMD5(path, d, nullptr));
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FileMD5)->Arg(4 << 10)->Arg(64 << 10)->Arg(16 << 20);

// The name list of a batch of 2,000 files.
void BM_CompressList(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 2000; ++i)
    list += "data\\d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".dat.bz2;";
  for (auto _ : state) benchmark::DoNotOptimize(PercentEncode(CompressList(list, 9)));
}
BENCHMARK(BM_CompressList);

void BM_GlobMatch(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(GlobMatch("data/**/*.dll", "data/bin/x64/plugins/render.dll"));
}
BENCHMARK(BM_GlobMatch);

}  // namespace

BENCHMARK_MAIN();
