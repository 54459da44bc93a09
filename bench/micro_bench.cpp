// Per-call figures of the pieces the benchmarks' totals are made of.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/glob.h"
#include "engine/codecs/md5.h"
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
BENCHMARK(BM_Md5Memory)->Arg(64 << 10)->Arg(16 << 20);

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
