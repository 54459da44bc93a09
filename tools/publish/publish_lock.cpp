#include "publish_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/error.h"
#include "core/path_text.h"
#include "platform/process.h"

namespace gatehouse {

namespace fs = std::filesystem;

std::string TPublishLock::HolderText() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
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
