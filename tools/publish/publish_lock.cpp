#include "publish_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/error.h"
#include "core/path_text.h"
#include "core/utc_text.h"
#include "platform/process.h"

namespace gatehouse {

namespace fs = std::filesystem;

std::string TPublishLock::HolderText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string stamp = UtcText(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return "process " + std::to_string(platform::ProcessId()) + " on " + HostName() + ", started " + stamp +
         "\n";
}

void TPublishLock::ThrowHeld(const fs::path& folder) {
  // The holder may not have written its line yet; what it wrote is shown as text, never as more.
  std::ifstream in(folder / FileName, std::ios::binary);
  std::string holder(200, '\0');
  in.read(holder.data(), static_cast<std::streamsize>(holder.size()));
  holder.resize(static_cast<std::size_t>(in.gcount()));
  holder.erase(std::find_if(holder.begin(), holder.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
               holder.end());
  throw TError("another publish is writing to " + PathText(folder) + " (" +
               (holder.empty() ? "it has not said which yet" : holder) +
               "): wait until it has finished, then publish again. Nothing was changed");
}

void TPublishLock::NoteTaken(const fs::path& folder) {
  std::error_code ec;
  FTaken = fs::last_write_time(folder / FileName, ec);
  // The file system's clock where it tells; otherwise this one, which it seldom lags behind by much.
  if (ec) FTaken = fs::file_time_type::clock::now();
}

}  // namespace gatehouse
