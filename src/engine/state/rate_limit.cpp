/*
 * Turns byte counts into waiting times by pushing one shared paid-until time forward, under a
 * lock.
 */
#include "engine/state/rate_limit.h"

#include <algorithm>

namespace gatehouse {

std::chrono::nanoseconds TRateLimit::Take(std::int64_t rate, std::size_t bytes) {
  if (rate <= 0) return {};
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(FLock);
  if (rate != FRate) {
    FRate = rate;
    FPaidUntil = now;
  }
  // A quiet spell leaves no more than the burst unspent.
  FPaidUntil = std::max(FPaidUntil, now - std::chrono::duration_cast<std::chrono::nanoseconds>(Burst));
  // At 1,000,000 bytes a second after a quiet spell, 500,000 bytes move it from now - 100 ms to
  // now + 400 ms: wait 400 ms.
  FPaidUntil += std::chrono::nanoseconds(static_cast<std::int64_t>(
      static_cast<long double>(bytes) * 1'000'000'000.0L / static_cast<long double>(rate)));
  return std::max(std::chrono::nanoseconds{},
                  std::chrono::duration_cast<std::chrono::nanoseconds>(FPaidUntil - now));
}

}  // namespace gatehouse
