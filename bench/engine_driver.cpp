// gatehouse_bench_engine: the engine's side of the benchmarks, driven the way an update run drives
// it (a worker thread, the UI thread reached through the terminal front end's task loop).
//
//   check TREE MANIFEST        full check of TREE against the manifest file; prints the seconds
//   fetch URL DIR [--insecure] fetches files.xml from URL and every missing or different file of
//                              it into DIR; prints the seconds and the peak resident memory
//   peak COMMAND               runs COMMAND with /bin/sh; prints the peak resident memory of the
//                              largest process it started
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
#include <string>
#include <thread>

#include "core/text.h"
#include "engine/checker.h"
#include "engine/manifest.h"
#include "engine/run_state.h"
#include "engine/transfer.h"
#include "headless/task_loop.h"

namespace {

using namespace gatehouse;
using Clock = std::chrono::steady_clock;

class TLabel : public TLabelPort {
 public:
  void SetCaption(const std::u16string& caption) override { FCaption = caption; }
  std::u16string Caption() const override { return FCaption; }
  void SetVisible(bool visible) override { FVisible = visible; }
  bool Visible() const override { return FVisible; }
  void SetTag(int tag) override { FTag = tag; }
  int Tag() const override { return FTag; }

 private:
  std::u16string FCaption;
  bool FVisible = true;
  int FTag = 0;
};

class TBar : public TProgressBarPort {
 public:
  void SetPosition(std::int64_t position) override { FPosition = position; }
  std::int64_t Position() const override { return FPosition; }
  void SetMax(std::int64_t max) override { FMax = max; }
  std::int64_t Max() const override { return FMax; }

 private:
  std::int64_t FPosition = 0, FMax = 100;
};

class TButton : public TButtonPort {
 public:
  void SetEnabled(bool enabled) override { FEnabled = enabled; }
  bool Enabled() const override { return FEnabled; }

 private:
  bool FEnabled = true;
};

class TPrintedDialogs : public TDialogs {
 public:
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon) override {
    std::cerr << Utf16ToUtf8(caption) << ": " << Utf16ToUtf8(text) << "\n";
  }
};

// The window's part: controls, texts, the UI thread (this thread) and the dialogs.
struct TWindow {
  TLabel status, download, speed;
  TBar file, total;
  TButton start, check;
  std::vector<std::u16string> texts{u"",
                                    u"Checking files",
                                    u"Checking ",
                                    u"Could not update files",
                                    u"Downloading ",
                                    u"Extracting ",
                                    u"You may start the game",
                                    u"All files are up to date",
                                    u"Downloading updates list"};
  headless::TTaskLoop ui;
  TPrintedDialogs dialogs;
  TTaskbarHolder taskbar;

  DownloadSettings Settings(const std::string& url, bool insecure) {
    DownloadSettings s;
    s.update_url = Utf8ToUtf16(url);
    s.run_custom = u"game";
    s.status_label = &status;
    s.download_label = &download;
    s.speed_label = &speed;
    s.file_bar = &file;
    s.total_bar = &total;
    s.start_button = &start;
    s.check_button = &check;
    s.texts = &texts;
    s.skip_peer_check = s.skip_host_check = insecure;
    s.ui = &ui;
    s.dialogs = &dialogs;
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
    FileList list = ReadManifest(text, window.dialogs).files;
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

int Fetch(const std::string& url, const std::string& dir, bool insecure) {
  std::filesystem::create_directories(dir);
  TWindow window;
  TRunState run(window.Settings(url, insecure), &window.taskbar, dir);
  const auto start = Clock::now();
  const bool ok = window.Run([&] {
    if (!FetchManifest(run)) return false;
    FileList list = ReadManifest(run.manifestText, window.dialogs).files;
    CheckFiles(run, list, false);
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "check") return Check(args[1], args[2]);
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "--insecure")) && args[0] == "fetch")
    return Fetch(args[1], args[2], args.size() == 4);
  if (args.size() == 2 && args[0] == "peak") return Peak(args[1]);
  std::fprintf(stderr,
               "usage: gatehouse_bench_engine check TREE MANIFEST\n"
               "       gatehouse_bench_engine fetch URL DIR [--insecure]\n"
               "       gatehouse_bench_engine peak COMMAND\n");
  return 2;
}
