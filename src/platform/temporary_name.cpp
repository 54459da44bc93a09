#include "platform/temporary_name.h"

#include <atomic>
#include <limits>
#include <random>

namespace gatehouse::platform {
namespace {

constexpr std::string_view TemporaryEnd = ".part";
constexpr std::string_view KeptEnds[] = {".kept.part", ".kept-out.part", ".kept-marks.part"};

// "." + targetName + suffix, the name cut at a character boundary to stay within maxBytes.
std::string HiddenName(std::string_view targetName, const std::string& suffix, std::size_t maxBytes) {
  std::string name(targetName);
  const std::size_t room = maxBytes - 1 - suffix.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + suffix;
}

}  // namespace

std::string TemporaryName(std::string_view targetName, long pid, std::size_t maxBytes) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const std::string suffix = "." + std::to_string(pid) + "." + std::to_string(counter++) + "." +
                             std::to_string(random()) + std::string(TemporaryEnd);
  return HiddenName(targetName, suffix, maxBytes);
}

std::string KeptName(std::string_view targetName, std::size_t maxBytes, TKeptFile which) {
  return HiddenName(targetName, std::string(KeptEnds[static_cast<int>(which)]), maxBytes);
}

bool IsKeptName(std::string_view name) {
  for (const std::string_view end : KeptEnds)
    if (name.size() > end.size() + 1 && name.front() == '.' && name.ends_with(end)) return true;
  return false;
}

long TemporaryOwner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(TemporaryEnd)) return 0;
  name.remove_suffix(TemporaryEnd.size());
  std::string_view fields[3];
  for (int i = 2; i >= 0; --i) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;  // the target name may not be empty
    fields[i] = name.substr(dot + 1);
    name = name.substr(0, dot);
    if (fields[i].empty() || fields[i].size() > 10 ||
        fields[i].find_first_not_of("0123456789") != std::string_view::npos)
      return 0;
  }
  const long long pid = std::stoll(std::string(fields[0]));
  return pid > 0 && pid <= std::numeric_limits<int>::max() ? static_cast<long>(pid) : 0;
}

}  // namespace gatehouse::platform
