#pragma once
// The player's own settings for the transfer, kept in gatehouse.ini beside the launcher: one
// "key = value" a line; "#" or ";" starts a comment, on a line of its own or after a value; blank
// lines are passed over.
//
//   limit_rate = 2M          bytes per second for a run's requests together (K = 1024, M = 1024 K);
//                            0 is no limit
//   connect_timeout = 20     seconds to make a connection
//   stall_timeout = 30       seconds a request may deliver no byte
//   connections = 2          connections a transfer may use at once (1 to 8)
//   list_timeout = 300       seconds the update list and its signature may take to arrive

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse {

struct PlayerSettings {
  std::int64_t limit_rate = 0;  // bytes per second; 0: no limit
  long connect_timeout = 20;    // seconds
  long stall_timeout = 30;      // seconds
  int connections = 2;          // at once, to the update server; limit_rate is shared among them
  // Seconds the update list and its signature may take from one address, retries included: a server
  // that drips just above the stall floor must not hold the run for days.
  long list_timeout = 300;
};

inline constexpr int MaxConnections = 8;

inline constexpr std::string_view PlayerSettingsFileName = "gatehouse.ini";

// "2M", "500K", "750k", "100000": bytes per second. Nothing for anything else (empty, negative,
// another suffix, out of range).
std::optional<std::int64_t> ParseRate(std::string_view text);

// The settings of a gatehouse.ini text over the defaults in `settings`. Each line that is not
// understood (no "=", an unknown key, a bad value) leaves its setting as it was and adds a
// problem naming the line to `problems`.
void ParsePlayerSettings(std::string_view text, PlayerSettings& settings, std::vector<std::string>& problems);

}  // namespace gatehouse
