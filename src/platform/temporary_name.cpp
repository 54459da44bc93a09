#include "platform/temporary_name.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

namespace gatehouse::platform {
namespace {

constexpr std::string_view TemporaryEnd = ".part";
constexpr std::string_view KeptEnds[] = {".kept.part", ".kept-out.part", ".kept-marks.part"};
constexpr std::size_t LongestKeptEnd = std::string_view(".kept-marks.part").size();
constexpr std::size_t DigestDigits = 16;
// A file being rebuilt from chunks keeps its partial bytes under the digest of the chunk index it
// follows: ".NAME.<16 hex digits>.kept-chunks.part". Its bytes are their own "payload".
constexpr std::string_view ChunksEnd = ".kept-chunks.part";
constexpr std::size_t ChunksTagDigits = 16;

// FNV-1a: a stable 64-bit digest of a name, alike on every system and in every run.
std::uint64_t NameDigest(std::string_view name) {
  std::uint64_t digest = 14695981039346656037u;
  for (const char c : name) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211u;
  }
  return digest;
}

// targetName cut at a character boundary to at most room bytes.
std::string Cut(std::string_view targetName, std::size_t room) {
  std::size_t cut = std::min(room, targetName.size());
  while (cut > 1 && cut < targetName.size() && (static_cast<unsigned char>(targetName[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(targetName.substr(0, cut));
}

// "." + targetName + suffix, the name cut to stay within maxBytes.
std::string HiddenName(std::string_view targetName, const std::string& suffix, std::size_t maxBytes) {
  return "." + Cut(targetName, maxBytes - 1 - suffix.size()) + suffix;
}

// The part of a kept file's name before its end, alike for the three files of one target. A name
// too long for the longest end is cut and followed by "~" and the digest of the whole name, so that
// two long names alike up to the cut keep their bytes apart, run after run.
std::string KeptStem(std::string_view targetName, std::size_t maxBytes,
                     std::size_t endBytes = LongestKeptEnd) {
  const std::size_t room = maxBytes - 1 - endBytes;
  if (targetName.size() <= room) return "." + std::string(targetName);
  char digest[DigestDigits + 1];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(NameDigest(targetName)));
  return "." + Cut(targetName, room - 1 - DigestDigits) + "~" + digest;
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
  return KeptStem(targetName, maxBytes) + std::string(KeptEnds[static_cast<int>(which)]);
}

std::string KeptChunksName(std::string_view targetName, std::string_view indexHex, std::size_t maxBytes) {
  const std::string end = "." + std::string(indexHex.substr(0, ChunksTagDigits)) + std::string(ChunksEnd);
  return KeptStem(targetName, maxBytes, end.size()) + end;
}

std::string KeptPayloadName(std::string_view keptName) {
  if (keptName.ends_with(ChunksEnd)) return std::string(keptName);
  for (const std::string_view end : KeptEnds)
    if (keptName.ends_with(end))
      return std::string(keptName.substr(0, keptName.size() - end.size())) + std::string(KeptEnds[0]);
  return {};
}

bool IsKeptName(std::string_view name) {
  if (name.size() > ChunksEnd.size() + 1 && name.front() == '.' && name.ends_with(ChunksEnd)) return true;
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
