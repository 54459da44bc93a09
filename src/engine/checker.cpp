/*
 * Sorts a file list into what is already right on disk and what must still be fetched. CheckFiles
 * puts critical entries first, appends a sentinel and starts workers that claim entries through
 * one shared index under one mutex. A worker accepts an entry by setting its size to -1; once the
 * workers have ended, CheckFiles removes those entries and sums the sizes of the rest.
 */
#include "engine/checker.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "engine/digest.h"
#include "engine/md5.h"
#include "engine/progress.h"
#include "engine/run_state.h"
#include "engine/trust.h"
#include "platform/payload_files.h"

namespace gatehouse {

bool FileMD5(const std::filesystem::path& path, Md5Digest& digest, TDialogs* dialogs,
             std::u16string_view shownPath) {
  return FileDigests(path, digest, nullptr, dialogs, shownPath);
}

// Reads the file once in 64 KiB pieces and feeds each piece to both hashes; a null sha256 leaves
// SHA-256 out. An empty file still yields digests. After false, neither output may be used.
bool FileDigests(const std::filesystem::path& path, Md5Digest& digest, Sha256Digest* sha256,
                 TDialogs* dialogs, std::u16string_view shownPath) {
  platform::TReadFile file;
  if (const int error = file.Open(path); error != 0) {
    if (dialogs != nullptr)
      dialogs->MessageBox(shownPath.empty() ? path.u16string() : std::u16string(shownPath),
                          U16(std::to_string(error)), TMsgIcon::None);
    return false;
  }
  TMd5 md5;
  TSha256 sha;
  if (!md5.Start() || (sha256 != nullptr && !sha.Start())) return false;
  constexpr std::size_t PieceSize = 65536;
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
  // The worker must have ended first, or it could queue another report under this key after the
  // clean-up.
  FRun.ui->RemoveQueued(this);
}

void TCheckerThread::ApplyCheckPosition() {
  bar->SetPosition(position->position.load());
}

void TCheckerThread::Execute() {
  for (;;) {
    if (FRun.StopRequested()) return;  // what is left unchecked is never fetched: the run ends
    File* entry = nullptr;
    {
      // The index never moves past the sentinel: with three files, every worker still running
      // finally reads index 3 and returns. An incoming entry of size -1 would end the check early
      // in the same way.
      std::lock_guard lock(mutex);
      const std::int32_t k = *nextIndex;
      position->position.store(k);
      entry = &files[static_cast<std::size_t>(k)];
      if (entry->size != -1) *nextIndex = k + 1;
      if (!position->pending.exchange(true)) {
        FRun.ui->Queue(this, [bar = bar, report = position] {
          // Cleared before the load, so that a position stored from here on queues a new report;
          // cleared after it, a store in between would go unshown.
          report->pending.store(false);
          bar->SetPosition(report->position.load());
        });
      }
    }
    if (entry->size == -1) return;

    const auto path = FRun.PathOf(entry->path);
    if (!platform::FileExists(path)) continue;
    // For once entries, and for non-critical ones when full is false, existence alone is enough.
    if (!entry->once && (full || entry->critical)) {
      FRun.ui->Synchronize([this] { ApplyCheckPosition(); });
      Md5Digest digest{};
      Sha256Digest sha256{};
      const bool checksSha256 = FRun.ChecksSignatures();
      if (!FileDigests(path, digest, checksSha256 ? &sha256 : nullptr, FRun.dialogs, entry->path) ||
          !DigestsMatch(checksSha256, digest, sha256, entry->hash, entry->sha256))
        continue;
    }
    entry->size = -1;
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
  // Appended before the workers start, since growing the list later could move the entries they
  // point to.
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
  // Sizes 100, -1, 50, -1 leave 100 and 50, with totalSize 150.
  std::erase_if(list, [&run](const File& f) {
    if (f.size == -1) return true;
    run.totalSize += f.size;
    return false;
  });
  if (!list.empty()) list.push_back(Sentinel());
  ReportCheckEnd(run);
}

}  // namespace gatehouse
