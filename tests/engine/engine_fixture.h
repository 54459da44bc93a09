#pragma once
// A run state wired to the recording fake window, over a sandbox folder, with a clock the test
// moves; and small helpers to make payloads and digests.

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <memory>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/text.h"
#include "engine/codecs/bz_blocks.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/state/run_state.h"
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
          u"Connection lost, trying again in %s s",
          u"Patching "};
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

// A real process's output for the input: `command` reads standard input.
inline std::string RunTool(const std::string& command, std::string_view input) {
  TSandbox sandbox;
  WriteAll(sandbox / "in", input);
  const std::string line = command + " < '" + (sandbox / "in").string() + "'";
  std::FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[1 << 16];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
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

// Bit positions where the 48-bit value occurs in bytes, at any alignment.
inline std::vector<std::size_t> Occurrences(std::string_view bytes, std::uint64_t marker) {
  std::vector<std::size_t> at;
  std::uint64_t window = 0;
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    window = ((window << 1) | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1)) &
             ((std::uint64_t{1} << 48) - 1);
    if (bit >= 47 && window == marker) at.push_back(bit - 47);
  }
  return at;
}

// Reads a stream's bits most significant first.
struct TBitReader {
  std::string_view bytes;
  std::uint64_t at = 0;
  std::uint32_t Get(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++at)
      value = (value << 1) | ((static_cast<unsigned char>(bytes[at / 8]) >> (7 - at % 8)) & 1);
    return value;
  }
};

// The stream with block `which` made longer in two ways libbz2 takes: `steps` pairs of +1/-1
// steps in the code length of its first symbol, and `selectorBits` after its selectors (selectors
// that no symbol uses: runs of fewer 1s than there are tables, each ended by a 0). Block CRCs,
// and with them the combined CRC, stay as they were.
inline std::string Lengthened(std::string_view packed, std::size_t which, std::size_t steps,
                              const std::vector<bool>& selectorBits = {}) {
  const std::vector<std::size_t> blocks = Occurrences(packed, BzBlockMagic);
  const std::size_t end = Occurrences(packed, BzEndMagic).back();
  TBitReader in{packed, blocks.at(which) + 48 + 32 + 1 + 24};
  unsigned used = 0;
  for (const std::uint32_t ranges = in.Get(16); const int range : std::views::iota(0, 16))
    if ((ranges >> (15 - range)) & 1) used += static_cast<unsigned>(std::popcount(in.Get(16)));
  const std::uint32_t groups = in.Get(3);
  const std::uint64_t countAt = in.at;
  const std::uint32_t selectors = in.Get(15);
  for (std::uint32_t i = 0; i < selectors; ++i)
    while (in.Get(1) == 1) {
    }
  const std::uint64_t selectorsEnd = in.at;
  const std::uint32_t firstLength = in.Get(5);
  const std::uint64_t stepsAt = in.at;
  if (used == 0 || (!selectorBits.empty() && groups < 3)) throw std::runtime_error("not a block to lengthen");

  std::vector<unsigned char> out;
  TBitWriter writer(out);
  const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
  writer.Append(bytes, 0, countAt);
  const auto zeros = static_cast<std::uint32_t>(std::count(selectorBits.begin(), selectorBits.end(), false));
  writer.Put(selectors + zeros, 15);
  writer.Append(bytes, countAt + 15, selectorsEnd - countAt - 15);
  for (const bool bit : selectorBits) writer.Put(bit ? 1 : 0, 1);
  writer.Append(bytes, selectorsEnd, stepsAt - selectorsEnd);
  // "10" is +1 and "11" is -1; the length stays within 1 to 20 throughout.
  for (std::size_t i = 0; i < steps; ++i) writer.Put(firstLength < 20 ? 0b1011 : 0b1110, 4);
  writer.Append(bytes, stepsAt, end + 80 - stepsAt);
  writer.Flush();
  return std::string(out.begin(), out.end());
}

// The stream packed made exactly size bytes long by code-length steps in its first block, which
// libbz2 reads past quickly: what it decodes to, and its CRCs, stay as they were.
inline std::string Stretched(std::string_view packed, std::int64_t size) {
  const auto bits = static_cast<std::int64_t>(Occurrences(packed, BzEndMagic).back()) + 80;
  const std::int64_t steps = std::max<std::int64_t>(0, (size * 8 - 7 - bits + 3) / 4);
  std::string stretched = Lengthened(packed, 0, static_cast<std::size_t>(steps));
  if (static_cast<std::int64_t>(stretched.size()) != size)
    throw std::runtime_error("cannot stretch to that size");
  return stretched;
}

// A payload of exactly size bytes whose content is content and "x": the content's stream, then
// a stream of "x" stretched to the rest.
inline std::string PaddedPayload(std::string_view content, std::int64_t size) {
  const std::string payload = Bz2(content);
  return payload + Stretched(Bz2("x", 1), size - static_cast<std::int64_t>(payload.size()));
}

}  // namespace gatehouse::test

namespace gatehouse::test {

// Bytes bzip2 cannot shrink and their payload as pbzip2 makes it, a stream per 900 kB: what a
// payload ends with to be larger than SingleFetchLimit, so that it travels by a request of its own.
struct TLargeTail {
  std::string content;
  std::string payload;
};

inline const TLargeTail& LargeTail() {
  static const TLargeTail tail = [] {
    TLargeTail t;
    t.content.resize(static_cast<std::size_t>(SingleFetchLimit));
    std::uint64_t x = 88172645463325252ull;
    for (char& c : t.content) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 24);
    }
    t.payload = RunTool("pbzip2 -9 -p2 -c", t.content);
    return t;
  }();
  return tail;
}

// An entry whose payload is the head's stream (of the given block size) and then the large tail's.
struct TLargePayload {
  File entry;
  std::string content;
  std::string payload;
};

inline TLargePayload LargePayload(const std::u16string& path, std::string_view head, int blockSize = 9) {
  TLargePayload large;
  large.content = std::string(head) + LargeTail().content;
  large.payload = Bz2(head, blockSize) + LargeTail().payload;
  large.entry.path = path;
  large.entry.hash = Md5Of(large.content);
  large.entry.size = static_cast<std::int64_t>(large.payload.size());
  return large;
}

}  // namespace gatehouse::test
