// gatehouse_bench_engine: the engine's side of the benchmarks, driven the way an update run drives
// it (a worker thread, the UI thread reached through the terminal front end's task loop).
//
//   check TREE MANIFEST        full check of TREE against the manifest file; prints the seconds
//   fetch URL DIR [--insecure] [--stop-at PERCENT]
//                              fetches files.xml from URL and every missing or different file of
//                              it into DIR; prints the seconds and the peak resident memory. With
//                              --stop-at the run stops once that share of the payload bytes has
//                              arrived, as a player closing the window would (exit status 1)
//   peak COMMAND               runs COMMAND with /bin/sh; prints the peak resident memory of the
//                              largest process it started
//   bunzip FILE [THREADS]      decodes the .bz2 FILE block-parallel (THREADS: 0 for one per core,
//                              1 for one decoding thread), read in pieces as a transfer delivers
//                              them; prints the MD5 of the output, the seconds and the peak memory
//
// Exit status 0 when the work succeeded.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/manifest_format.h"
#include "core/text.h"
#include "engine/base/manifest.h"
#include "engine/codecs/bz_parallel.h"
#include "engine/codecs/md5.h"
#include "engine/installing/checker.h"
#include "engine/run/transfer.h"
#include "engine/state/run_state.h"
#include "headless/headless.h"
#include "headless/task_loop.h"
#include "headless/terminal_view.h"

namespace {

using namespace gatehouse;
using Clock = std::chrono::steady_clock;

// The terminal front end's window, drawing into nothing (its boxes still reach standard error),
// with the UI thread served by this thread.
struct TWindow {
  struct TNullDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, TNullDeleter> nowhere{std::fopen("/dev/null", "w")};
  headless::TTerminalView view{nowhere.get(), stderr, false};
  std::vector<std::u16string> texts = std::vector<std::u16string>(11);  // captions do not matter here
  headless::TTaskLoop ui;
  TTaskbarHolder taskbar;

  DownloadSettings Settings(const std::string& url, bool insecure) {
    DownloadSettings s = headless::TerminalSettings(view, ui, texts);
    s.update_url = Utf8ToUtf16(url);
    s.run_custom = u"game";
    s.skip_peer_check = s.skip_host_check = insecure;
    return s;
  }

  // Runs work on a worker thread while this thread serves as the UI thread.
  bool Run(const std::function<bool()>& work) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
      try {
        ok = work();
      } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
      }
      done = true;
      ui.Wake();  // at once instead of at the loop's next turn
    });
    ui.Run([&] { return done.load(); });
    worker.join();
    return ok;
  }
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakKib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

int Check(const std::string& tree, const std::string& manifestFile) {
  std::ifstream in(manifestFile, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TWindow window;
  TRunState run(window.Settings("http://127.0.0.1/", false), &window.taskbar, tree);
  std::size_t entries = 0, left = 0;
  double seconds = 0;
  const bool ok = window.Run([&] {
    FileList list = ReadManifest(text, window.view).files;
    entries = list.size();
    const auto start = Clock::now();
    CheckFiles(run, list, true);
    seconds = Seconds(start);
    left = list.empty() ? 0 : list.size() - 1;
    return true;
  });
  std::printf("checked %zu entries in %.3f s, %zu to fetch\n", entries, seconds, left);
  return ok && left == 0 ? 0 : 1;
}

// A run that stops once stopAfter payload bytes have arrived (never when negative).
class TStoppingRun : public TRunState {
 public:
  using TRunState::TRunState;
  bool StopRequested() const override {
    return (stopAfter >= 0 && received >= stopAfter) || TRunState::StopRequested();
  }
  std::int64_t stopAfter = -1;
};

int Fetch(const std::string& url, const std::string& dir, bool insecure, int stopAt) {
  std::filesystem::create_directories(dir);
  TWindow window;
  TStoppingRun run(window.Settings(url, insecure), &window.taskbar, dir);
  const auto start = Clock::now();
  const bool ok = window.Run([&] {
    if (!FetchManifest(run)) return false;
    FileList list = ReadManifest(run.manifestText, window.view).files;
    CheckFiles(run, list, false);
    if (stopAt >= 0) run.stopAfter = run.totalSize * stopAt / 100;
    // Large payloads first, as the update run orders them.
    std::stable_partition(list.begin(), list.end(), [](const File& f) { return f.size > SingleFetchLimit; });
    return DownloadFiles(run, list);
  });
  std::printf("fetched in %.3f s, %s, peak memory %ld KiB\n", Seconds(start), ok ? "ok" : "FAILED",
              PeakKib(RUSAGE_SELF));
  return ok ? 0 : 1;
}

int Peak(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("peak memory %ld KiB\n", PeakKib(RUSAGE_CHILDREN));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Bunzip(const std::string& file, unsigned threads) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  TMd5 md5;
  md5.Start();
  TBzParallelDecoder decoder([&](const char* data, std::size_t size) { return md5.Update(data, size); },
                             threads);
  const auto start = Clock::now();
  std::vector<char> piece(16 << 10);  // about what libcurl hands over at a time
  int result = BZ_OK;
  while (result == BZ_OK && in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    std::size_t taken = 0;
    result = decoder.Feed(piece.data(), static_cast<std::size_t>(in.gcount()), taken);
  }
  if (result == BZ_OK) result = decoder.Finish();
  Md5Digest digest{};
  md5.Finish(digest);
  const std::string hex = DigestToHex(digest);
  std::printf("%s  decoded in %.3f s, %s, peak memory %ld KiB\n", hex.c_str(), Seconds(start),
              result == BZ_STREAM_END ? "ok" : "FAILED", PeakKib(RUSAGE_SELF));
  return result == BZ_STREAM_END ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "check") return Check(args[1], args[2]);
  if (args.size() >= 3 && args[0] == "fetch") {
    bool insecure = false;
    int stopAt = -1;
    std::size_t i = 3;
    for (; i < args.size(); ++i) {
      if (args[i] == "--insecure")
        insecure = true;
      else if (args[i] == "--stop-at" && i + 1 < args.size())
        stopAt = std::stoi(args[++i]);
      else
        break;
    }
    if (i == args.size()) return Fetch(args[1], args[2], insecure, stopAt);
  }
  if (args.size() == 2 && args[0] == "peak") return Peak(args[1]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "bunzip")
    return Bunzip(args[1], args.size() == 3 ? static_cast<unsigned>(std::stoul(args[2])) : 0);
  std::fprintf(stderr,
               "usage: gatehouse_bench_engine check TREE MANIFEST\n"
               "       gatehouse_bench_engine fetch URL DIR [--insecure] [--stop-at PERCENT]\n"
               "       gatehouse_bench_engine peak COMMAND\n"
               "       gatehouse_bench_engine bunzip FILE [THREADS]\n");
  return 2;
}
