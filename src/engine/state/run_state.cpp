#include "engine/state/run_state.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/stop_signal.h"

namespace gatehouse {

TRunState::TRunState(const DownloadSettings& settings, const TTaskbarHolder* taskbarHolder,
                     std::filesystem::path launcherDirectory)
    : DownloadSettings(settings), taskbar(taskbarHolder), launcherFolder(std::move(launcherDirectory)) {
  launcherName = platform::ExecutablePath().filename().u16string();
  // Whatever links lie in the game folder, nothing is written through them (DownloadFiles sets
  // them again for the folder it works on).
  payload.SetRoot(launcherFolder);
  tickFrequency =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count();
}

std::int64_t TRunState::ReadTick() const {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

bool TRunState::StopRequested() const {
  return platform::StopSignalled();
}

bool TRunState::Pause(std::chrono::milliseconds delay) const {
  return Sleep(delay);
}

bool TRunState::Sleep(std::chrono::nanoseconds delay) const {
  // In short steps, so that a stop request is honoured within a moment.
  constexpr std::chrono::milliseconds Step{50};
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!StopRequested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Step, until - now));
  }
  return false;
}

File* TRunState::Current() {
  return files != nullptr && current < files->size() ? &(*files)[current] : nullptr;
}

std::filesystem::path TRunState::PathOf(std::u16string_view manifestPath) const {
  return platform::NativePath(launcherFolder, manifestPath);
}

std::u16string TRunState::WrittenName(const std::u16string& path) const {
  return platform::SameFileName(path, launcherName) ? path + u".new" : path;
}

}  // namespace gatehouse
