/*
 * Reads the settings text line by line and overwrites only the fields whose lines hold a valid
 * value. ParsePlayerSettings cuts each line into key and value, and ParseRate and ParseCount turn
 * the value into a number or nothing. A refused line becomes a message in `problems` and reading
 * goes on. When a key is repeated, the last valid line wins.
 */
#include "core/player_settings.h"

#include <charconv>
#include <limits>

#include "core/text.h"

namespace gatehouse {
namespace {

// Whole seconds a limit may be; a day is far beyond any network worth waiting for.
constexpr long MaxSeconds = 86'400;

// from_chars stops at the first character it cannot use, so `rest` must have reached the end:
// "12x" is refused, and so is "+5", since it takes no plus sign.
std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || rest != text.data() + text.size() || text.empty() || value < 0) return {};
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseRate(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = 1024;
    if (last == 'M' || last == 'm') unit = 1024 * 1024;
    // A lone "M" leaves an empty text here, which ParseCount refuses.
    if (unit > 1) text.remove_suffix(1);
  }
  const auto value = ParseCount(text);
  // Dividing the maximum keeps the product below from overflowing: with "M" the largest count
  // accepted is 8796093022207. "2M" gives 2 * 1048576 = 2097152.
  if (!value || *value > std::numeric_limits<std::int64_t>::max() / unit) return {};
  return *value * unit;
}

void ParsePlayerSettings(std::string_view text, PlayerSettings& settings,
                         std::vector<std::string>& problems) {
  // Notepad begins a UTF-8 file with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    const std::string where = std::string(PlayerSettingsFileName) + " line " + std::to_string(number) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back(where + "\"" + std::string(line) + "\" is not \"key = value\"");
      continue;
    }
    const std::string_view key = Trimmed(line.substr(0, equals));
    std::string_view value = line.substr(equals + 1);
    // With no comment the search gives npos and the whole value is kept. "connections = # two"
    // leaves an empty value, which is reported as bad.
    value = Trimmed(value.substr(0, value.find_first_of("#;")));  // a comment may follow the value
    const auto bad = [&](const char* expected) {
      problems.push_back(where + "bad value \"" + std::string(value) + "\" for " + std::string(key) + " (" +
                         expected + ")");
    };
    if (key == "limit_rate") {
      if (const auto rate = ParseRate(value))
        settings.limit_rate = *rate;
      else
        bad("bytes per second, such as 500K or 2M; 0 for no limit");
    } else if (key == "connect_timeout" || key == "stall_timeout" || key == "list_timeout") {
      const auto seconds = ParseCount(value);
      // The range is checked before the cast to long, which may have only 32 bits.
      if (!seconds || *seconds < 1 || *seconds > MaxSeconds) {
        bad("whole seconds from 1 to 86400");
        continue;
      }
      (key == "connect_timeout" ? settings.connect_timeout
       : key == "stall_timeout" ? settings.stall_timeout
                                : settings.list_timeout) = static_cast<long>(*seconds);
    } else if (key == "connections") {
      const auto count = ParseCount(value);
      if (!count || *count < 1 || *count > MaxConnections) {
        // The bounds are spelled out in this text, so it has to change together with
        // MaxConnections.
        bad("a whole number from 1 to 8");
        continue;
      }
      settings.connections = static_cast<int>(*count);
    } else {
      problems.push_back(where + "unknown key \"" + std::string(key) +
                         "\" (known: limit_rate, connect_timeout, stall_timeout, connections, "
                         "list_timeout)");
    }
  }
}

}  // namespace gatehouse
