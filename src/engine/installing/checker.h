#pragma once
// Local verification: decides which manifest entries must be fetched, by existence and, depending
// on the mode and the entry's flags, by MD5 digest (and SHA-256 where the run checks signatures),
// on a pool of checker threads.
//
//   entry                     quick check           full check
//   once                      exists                exists
//   critical, not once        exists and digest     exists and digest
//   other                     exists                exists and digest
//
// Where the list states an entry's length, a file of another length fails the digest check
// without being read.
//
// Threads: CheckFiles runs on the run's worker thread and waits for the checkers; the checkers
// touch only the entries they take and reach the progress bar through the UI thread. Each checker
// digests up to Md5LaneCount files at once, side by side in MD5 lanes, while entries are plentiful;
// near the list's end it takes a new one only when idle, so that large files spread over the
// checkers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/file.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"

namespace gatehouse {

class TRunState;

// MD5 of a local file read in 65,536-byte pieces. When the file cannot be opened, shows a box with
// shownPath (the path itself when empty) as text and the error number as caption, and returns
// false. A read error ends the reading; the digest then covers the bytes read so far. Safe to call
// from several threads at once: every call has its own digest and buffer.
bool FileMD5(const std::filesystem::path& path, Md5Digest& digest, TDialogs* dialogs,
             std::u16string_view shownPath = {});
// FileMD5, and the SHA-256 of the same bytes in the same pass when sha256 is given.
bool FileDigests(const std::filesystem::path& path, Md5Digest& digest, Sha256Digest* sha256,
                 TDialogs* dialogs, std::u16string_view shownPath = {});

// Leaves in list only the entries to fetch (critical ones first), followed by the sentinel when
// any remain, and sets run.totalSize to the sum of their sizes. An entry of size -1 ends the check
// as the sentinel does. workers 0: one per logical processor.
void CheckFiles(TRunState& run, FileList& list, bool full, unsigned workers = 0);

// One checker: takes the next entry under the shared mutex until it takes one of size -1.
class TCheckerThread final : public TThread {
 public:
  // Starts running at once. run supplies the UI thread, the dialogs and the installation folder.
  TCheckerThread(bool full, FileList& files, std::int32_t* nextIndex, std::mutex& mutex,
                 TProgressBarPort* bar, const TRunState& run);
  // Waits for the thread, then discards its position reports still queued.
  ~TCheckerThread() override;

  // UI thread: the total bar's position := the index this checker took last.
  void ApplyCheckPosition();

 protected:
  void Execute() override;

 private:
  bool full;
  FileList& files;
  std::int32_t* nextIndex;
  std::mutex& mutex;
  TProgressBarPort* bar;
  // Shared with the queued reports, which show the position as it stands when they run; so one
  // pending report per checker shows everything, and no second one is queued while it waits.
  // shown is the position the bar was last set to, so that a checker waits for the UI thread
  // only when the bar is behind.
  struct TPositionReport {
    std::atomic<std::int64_t> position{0};
    std::atomic<bool> pending{false};
    std::atomic<std::int64_t> shown{-1};
  };
  std::shared_ptr<TPositionReport> position = std::make_shared<TPositionReport>();
  const TRunState& FRun;
};

}  // namespace gatehouse
