#pragma once
// A moment as people read it in messages: "2026-01-31 12:00:00 UTC".

#include <cstdint>
#include <string>

namespace gatehouse {

std::string UtcText(std::int64_t unixSeconds);

}  // namespace gatehouse
