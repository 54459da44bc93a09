// The configuration block as the launcher reads it from its own resources.
#include <cstdint>
#include <string_view>

#include "core/settings_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto fields = gatehouse::DecodeSettingsBlock(bytes)) {
    // What decodes must encode back to the same leading bytes.
    const auto again = gatehouse::EncodeSettingsBlock(*fields);
    if (bytes.substr(0, again.size()) != again) __builtin_trap();
  }
  return 0;
}
