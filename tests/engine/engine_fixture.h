#pragma once
// A run state wired to the recording fake window, over a sandbox folder, with a clock the test
// moves; and small helpers to make payloads and digests.

#include <bzlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/text.h"
#include "engine/digest.h"
#include "engine/md5.h"
#include "engine/run_state.h"
#include "support/fake_ports.h"
#include "support/fixtures.h"

namespace gatehouse::test {

inline std::vector<std::u16string> EnglishStatusTexts() {
  return {u"",
          u"Checking files",
          u"Checking ",
          u"Could not update files",
          u"Downloading ",
          u"Extracting ",
          u"You may start the game",
          u"All files are up to date",
          u"Downloading updates list",
          u"Update Failed",
          u"Loading...",
          u"Connection lost, trying again in %s s"};
}

class TTestRun : public TRunState {
 public:
  using TRunState::TRunState;
  std::int64_t ReadTick() const override { return fakeClock ? tick.load() : TRunState::ReadTick(); }
  // Waits before retries pass at once; their seconds are added up.
  bool Pause(std::chrono::milliseconds delay) const override {
    waited += delay.count() / 1000;
    return !stop;
  }
  bool StopRequested() const override { return stop; }
  bool fakeClock = false;
  std::atomic<std::int64_t> tick{0};
  mutable std::atomic<std::int64_t> waited{0};  // seconds of waiting before retries
  std::atomic<bool> stop{false};
};

struct TRunFixture {
  TFakeWindow window;
  std::vector<std::u16string> texts = EnglishStatusTexts();
  TSandbox sandbox;

  DownloadSettings Settings(const std::string& updateUrl = "http://127.0.0.1/") {
    DownloadSettings s;
    s.update_url = U16(updateUrl);
    s.run_custom = u"game\\game.exe";
    s.status_label = &window.lblStatus;
    s.download_label = &window.downloadStatus;
    s.speed_label = &window.speedStatus;
    s.file_bar = &window.file_progress;
    s.total_bar = &window.total_progress;
    s.start_button = &window.StartBtn;
    s.check_button = &window.FullCheckBtn;
    s.texts = &texts;
    s.ui = &window.ui;
    s.dialogs = &window.dialogs;
    return s;
  }
  std::unique_ptr<TTestRun> MakeRun(const std::string& updateUrl = "http://127.0.0.1/") {
    auto run = std::make_unique<TTestRun>(Settings(updateUrl), &window.taskbar, sandbox.Path());
    run->launcherName = u"Launcher.exe";
    return run;
  }
  // Captions of all boxes shown so far, "caption: text" each.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& box : window.dialogs.Boxes()) out.push_back(box.caption + ": " + box.text);
    return out;
  }
};

inline std::string Bz2(std::string_view data, int blockSize = 9) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), blockSize, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 failed");
  out.resize(length);
  return out;
}

inline std::string Bunzip2(std::string_view data) {
  std::string out(1 << 20, '\0');
  auto length = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(data.data()),
                                 static_cast<unsigned>(data.size()), 0, 0) != BZ_OK)
    throw std::runtime_error("bunzip2 failed");
  out.resize(length);
  return out;
}

// The digest of data by one of the engine's digest classes (TMd5, TSha256).
template <class TDigester, class TResult>
TResult DigestOf(std::string_view data) {
  TDigester digester;
  TResult digest{};
  digester.Start();
  digester.Update(data.data(), data.size());
  digester.Finish(digest);
  return digest;
}

inline Md5Digest Md5Of(std::string_view data) {
  return DigestOf<TMd5, Md5Digest>(data);
}

inline Sha256Digest Sha256Of(std::string_view data) {
  return DigestOf<TSha256, Sha256Digest>(data);
}

// Content that compresses a little, different per seed.
inline std::string Content(int seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>('a' + (x % 7));
  }
  return out;
}

inline File Entry(const std::u16string& path, std::string_view content, std::int64_t size = -2) {
  File f;
  f.path = path;
  f.hash = Md5Of(content);
  f.size = size == -2 ? static_cast<std::int64_t>(Bz2(content).size()) : size;
  return f;
}

// Names of files in a folder tree that are leftovers of unfinished writes.
inline std::vector<std::string> Leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.path().filename().string().ends_with(".part")) out.push_back(item.path().string());
  return out;
}

}  // namespace gatehouse::test
