// gatehouse.ini as the launcher reads it beside itself: whatever the text, the settings stay in
// their bounds, a line that is not understood changes nothing, and what was read, written back as
// "key = value" lines, reads back the same without a problem.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/player_settings.h"

namespace {

bool Same(const gatehouse::PlayerSettings& a, const gatehouse::PlayerSettings& b) {
  return a.limit_rate == b.limit_rate && a.connect_timeout == b.connect_timeout &&
         a.stall_timeout == b.stall_timeout && a.connections == b.connections &&
         a.list_timeout == b.list_timeout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PlayerSettings read;
  std::vector<std::string> problems;
  ParsePlayerSettings(text, read, problems);
  if (read.limit_rate < 0 || read.connections < 1 || read.connections > MaxConnections) __builtin_trap();
  for (const long seconds : {read.connect_timeout, read.stall_timeout, read.list_timeout})
    if (seconds < 1 || seconds > 86'400) __builtin_trap();

  // One more line that is not understood: one more problem, the same settings.
  PlayerSettings withBad;
  std::vector<std::string> moreProblems;
  ParsePlayerSettings(std::string(text) + "\nno_such_key = 1\n", withBad, moreProblems);
  if (!Same(withBad, read) || moreProblems.size() != problems.size() + 1) __builtin_trap();

  // Written back over other values, every setting is read again as it was.
  const std::string written = "limit_rate = " + std::to_string(read.limit_rate) +
                              "\nconnect_timeout = " + std::to_string(read.connect_timeout) +
                              "\nstall_timeout = " + std::to_string(read.stall_timeout) +
                              "\nconnections = " + std::to_string(read.connections) +
                              "\nlist_timeout = " + std::to_string(read.list_timeout) + "\n";
  PlayerSettings again{1, 2, 3, 4, 5};
  std::vector<std::string> none;
  ParsePlayerSettings(written, again, none);
  if (!Same(again, read) || !none.empty()) __builtin_trap();
  return 0;
}
