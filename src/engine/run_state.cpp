/*
 * Sets up the state of an update run and gives its clock, its current entry and the disk location
 * of a manifest path.
 */
#include "engine/run_state.h"

#include <chrono>

#include "platform/process.h"

namespace gatehouse {

TRunState::TRunState(const DownloadSettings& settings, const TTaskbarHolder* taskbarHolder,
                     std::filesystem::path launcherDirectory)
    : DownloadSettings(settings), taskbar(taskbarHolder), launcherFolder(std::move(launcherDirectory)) {
  launcherName = platform::ExecutablePath().filename().u16string();
  // The number of ReadTick's ticks in one second: a tick difference divided by it is seconds.
  tickFrequency =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count();
}

std::int64_t TRunState::ReadTick() const {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

File* TRunState::Current() {
  // Null without a list and also once current is past its end, so test the result.
  return files != nullptr && current < files->size() ? &(*files)[current] : nullptr;
}

std::filesystem::path TRunState::PathOf(std::u16string_view manifestPath) const {
  return platform::NativePath(launcherFolder, manifestPath);
}

}  // namespace gatehouse
