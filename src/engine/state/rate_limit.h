#pragma once
// The player's limit_rate for a whole run: one token bucket that every request and connection of
// the run draws from, whichever thread it runs on. Per-request limits let each short answer
// through at full speed before they take hold, so many small files went far past the limit.
//
// Threads: any; the bucket is guarded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace gatehouse {

class TRateLimit {
 public:
  // Bytes that may pass at once after a quiet spell, as time at the rate: small beside a run, so
  // that its average holds, and enough that a connection is not woken for every chunk.
  static constexpr std::chrono::milliseconds Burst{100};

  // Counts bytes that arrived at a rate of at most `rate` bytes a second (0: no limit) and returns
  // how long their receiver must wait before it takes more.
  std::chrono::nanoseconds Take(std::int64_t rate, std::size_t bytes);

 private:
  std::mutex FLock;
  std::int64_t FRate = 0;
  // When every byte counted so far would have arrived at the rate.
  std::chrono::steady_clock::time_point FPaidUntil;
};

}  // namespace gatehouse
