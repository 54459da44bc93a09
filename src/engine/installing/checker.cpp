#include "engine/installing/checker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/codecs/md5_lanes.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"
#include "engine/trust/trust.h"
#include "platform/payload_files.h"

namespace gatehouse {

bool FileMD5(const std::filesystem::path& path, Md5Digest& digest, TDialogs* dialogs,
             std::u16string_view shownPath) {
  return FileDigests(path, digest, nullptr, dialogs, shownPath);
}

namespace {

constexpr std::size_t PieceSize = 65536;

// The box for a file that cannot be opened: its path as text, the error number as caption.
void ShowOpenError(TDialogs* dialogs, std::u16string_view shownPath, int error) {
  if (dialogs != nullptr)
    dialogs->MessageBox(std::u16string(shownPath), U16(std::to_string(error)), TMsgIcon::None);
}

}  // namespace

bool FileDigests(const std::filesystem::path& path, Md5Digest& digest, Sha256Digest* sha256,
                 TDialogs* dialogs, std::u16string_view shownPath) {
  platform::TReadFile file;
  if (const int error = file.Open(path); error != 0) {
    ShowOpenError(dialogs, shownPath.empty() ? std::u16string_view(path.u16string()) : shownPath, error);
    return false;
  }
  TMd5 md5;
  TSha256 sha;
  if (!md5.Start() || (sha256 != nullptr && !sha.Start())) return false;
  // Left uninitialised: only bytes a read delivered are ever digested.
  const auto buffer = std::make_unique_for_overwrite<char[]>(PieceSize);
  for (;;) {
    const long got = file.Read(buffer.get(), PieceSize);
    if (got <= 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (!md5.Update(buffer.get(), size) || (sha256 != nullptr && !sha.Update(buffer.get(), size)))
      return false;
  }
  return md5.Finish(digest) && (sha256 == nullptr || sha.Finish(*sha256));
}

TCheckerThread::TCheckerThread(bool full, FileList& files, std::int32_t* nextIndex, std::mutex& mutex,
                               TProgressBarPort* bar, const TRunState& run)
    : full(full), files(files), nextIndex(nextIndex), mutex(mutex), bar(bar), FRun(run) {
  Start();
}

TCheckerThread::~TCheckerThread() {
  WaitFor();
  FRun.ui->RemoveQueued(this);
}

void TCheckerThread::ApplyCheckPosition() {
  const std::int64_t shown = position->position.load();
  bar->SetPosition(shown);
  position->shown.store(shown);
}

namespace {

// One file being digested in one MD5 lane. The buffer holds the bytes read but not yet digested
// (less than a block is carried over to the next piece), and at the file's end MD5's padding.
struct TLane {
  File* entry = nullptr;  // null: the lane is free
  std::int64_t index = 0;
  platform::TReadFile file;
  const std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(Md5BlockSize + PieceSize + Md5PadMax);
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t total = 0;
  bool lastPieceWhole = false;  // the last read filled a whole piece: the file may well go on
  bool padded = false;          // the file has been read to its end (or to a read error)
  TSha256 sha256;
  bool sha256Failed = false;  // the digest could not be fed: the entry is kept

  std::size_t Blocks() const { return (end - begin) / Md5BlockSize; }
};

// Whether the list states the entry's length and the file has another: then it cannot have the
// listed digest. A size that cannot be read leaves the file to its digest.
bool OtherLength(const File& entry, const std::filesystem::path& path) {
  if (entry.length < 0) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size != static_cast<std::uintmax_t>(entry.length);
}

}  // namespace

void TCheckerThread::Execute() {
  const bool checksSha256 = FRun.ChecksSignatures();
  Md5LaneState md5;
  std::array<TLane, Md5LaneCount> lanes;
  bool taking = true;

  // The next entry of the list, or null at an entry of size -1 (it ends the check as the sentinel
  // does). The bar's position follows through one queued report at a time.
  const auto take = [&](std::int64_t& index) -> File* {
    std::lock_guard lock(mutex);
    const std::int32_t k = *nextIndex;
    index = k;
    position->position.store(k);
    File* entry = &files[static_cast<std::size_t>(k)];
    if (entry->size != -1) *nextIndex = k + 1;
    if (!position->pending.exchange(true)) {
      FRun.ui->Queue(this, [bar = bar, report = position] {
        report->pending.store(false);
        const std::int64_t shown = report->position.load();
        bar->SetPosition(shown);
        report->shown.store(shown);
      });
    }
    return entry->size == -1 ? nullptr : entry;
  };
  // Whether more entries are left than one checker digests at once; if not, a checker that is
  // busy leaves them to the others, so that a few large files spread over the cores.
  const auto plentyLeft = [&] {
    std::lock_guard lock(mutex);
    return files.size() - static_cast<std::size_t>(*nextIndex) > Md5LaneCount;
  };
  // Reads until the lane holds a whole block; at the file's end (or at a read error, which ends
  // the digest there) the padding completes the last block.
  const auto refill = [&](TLane& lane) {
    const std::size_t rest = lane.end - lane.begin;
    std::memmove(lane.buffer.get(), lane.buffer.get() + lane.begin, rest);
    lane.begin = 0;
    lane.end = rest;
    while (lane.end < Md5BlockSize && !lane.padded) {
      // A file read in more than one piece takes long enough for the player to see the bar: it
      // shows at least this entry's index before the file is read on.
      if (lane.lastPieceWhole && position->shown.load() < lane.index)
        FRun.ui->Synchronize([this] { ApplyCheckPosition(); });
      const long got = lane.file.Read(reinterpret_cast<char*>(lane.buffer.get() + lane.end), PieceSize);
      if (got <= 0) {
        lane.end = Md5Pad(lane.buffer.get(), lane.total);
        lane.padded = true;
        break;
      }
      const auto size = static_cast<std::size_t>(got);
      if (checksSha256 && !lane.sha256.Update(lane.buffer.get() + lane.end, size)) lane.sha256Failed = true;
      lane.end += size;
      lane.total += size;
      lane.lastPieceWhole = size == PieceSize;
    }
  };
  // Starts digesting an entry's file in a free lane; false when there is nothing to digest.
  const auto start = [&](std::size_t i, File* entry, std::int64_t index, const std::filesystem::path& path) {
    TLane& lane = lanes[i];
    if (const int error = lane.file.Open(path); error != 0) {
      ShowOpenError(FRun.dialogs, entry->path, error);
      return false;
    }
    if (checksSha256 && !lane.sha256.Start()) return false;
    lane.entry = entry;
    lane.index = index;
    lane.begin = lane.end = 0;
    lane.total = 0;
    lane.lastPieceWhole = lane.padded = lane.sha256Failed = false;
    Md5LaneStart(md5, i);
    refill(lane);
    return true;
  };
  const auto finish = [&](std::size_t i) {
    TLane& lane = lanes[i];
    Sha256Digest sha256{};
    if (!checksSha256 || (!lane.sha256Failed && lane.sha256.Finish(sha256))) {
      if (DigestsMatch(checksSha256, Md5LaneDigest(md5, i), sha256, lane.entry->hash, lane.entry->sha256))
        lane.entry->size = -1;
    }
    lane.entry = nullptr;
  };

  for (;;) {
    if (FRun.StopRequested()) return;  // what is left unchecked is never fetched: the run ends
    std::uint32_t active = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (lanes[i].entry != nullptr) active |= 1u << i;
    }
    for (std::size_t i = 0; i < lanes.size() && taking; ++i) {
      while (lanes[i].entry == nullptr && taking && (active == 0 || plentyLeft())) {
        std::int64_t index = 0;
        File* entry = take(index);
        if (entry == nullptr) {
          taking = false;
          break;
        }
        const auto path = FRun.PathOf(entry->path);
        if (!platform::FileExists(path)) {
          // kept: fetched
        } else if (entry->once || !(full || entry->critical)) {
          entry->size = -1;
        } else if (OtherLength(*entry, path)) {
          // kept: fetched without reading a byte
        } else if (start(i, entry, index, path)) {
          active |= 1u << i;
        }
        if (FRun.StopRequested()) return;
      }
    }
    if (active == 0) {
      if (!taking) return;
      continue;
    }

    std::size_t blocks = SIZE_MAX;
    std::array<const std::uint8_t*, Md5LaneCount> data{};
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      data[i] = lanes[i].buffer.get() + lanes[i].begin;
      if ((active >> i) & 1u) blocks = std::min(blocks, lanes[i].Blocks());
    }
    Md5LanesCompress(md5, data, active, blocks);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (((active >> i) & 1u) == 0) continue;
      TLane& lane = lanes[i];
      lane.begin += blocks * Md5BlockSize;
      if (lane.Blocks() > 0) continue;
      if (lane.padded) {
        finish(i);
      } else {
        refill(lane);
      }
    }
  }
}

void CheckFiles(TRunState& run, FileList& list, bool full, unsigned workers) {
  // Critical entries first, in their order; the others may change places.
  auto c = std::find_if(list.begin(), list.end(), [](const File& f) { return !f.critical; });
  for (auto i = c; i != list.end(); ++i) {
    if (i->critical) std::iter_swap(c++, i);
  }

  ReportCheckStart(run, static_cast<std::int64_t>(list.size()));
  std::mutex mutex;
  std::int32_t checkIndex = 0;
  list.push_back(Sentinel());
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  {
    std::vector<std::unique_ptr<TCheckerThread>> pool;
    for (unsigned i = 0; i < workers; ++i)
      pool.push_back(std::make_unique<TCheckerThread>(full, list, &checkIndex, mutex, run.total_bar, run));
    while (!pool.empty()) pool.pop_back();  // each destruction waits for its checker
  }

  // Accepted entries (size -1, the sentinel among them) leave the list; the rest keep their order.
  run.totalSize = 0;
  std::erase_if(list, [&run](const File& f) {
    if (f.size == -1) return true;
    run.totalSize += f.size;
    return false;
  });
  if (!list.empty()) list.push_back(Sentinel());
  ReportCheckEnd(run);
}

}  // namespace gatehouse
