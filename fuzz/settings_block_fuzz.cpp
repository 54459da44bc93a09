// The configuration block as the launcher reads it from its own resources, the fields that trusted
// keys and a scope added after the sixth included.
#include <cstdint>
#include <string_view>

#include "core/manifest_format.h"
#include "core/settings_block.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto fields = gatehouse::DecodeSettingsBlock(bytes)) {
    // No more keys than a copy carries, and a scope a list can name (a weak key is refused later,
    // when a list is checked, so that such a copy says why it updates from nothing).
    if (fields->trusted_keys.size() > gatehouse::MaxTrustedKeys) __builtin_trap();
    if (!fields->scope.empty() && !gatehouse::IsValidScope(gatehouse::Utf16ToUtf8(fields->scope)))
      __builtin_trap();
    // What decodes must encode back to the same leading bytes.
    const auto again = gatehouse::EncodeSettingsBlock(*fields);
    if (bytes.substr(0, again.size()) != again) __builtin_trap();
  }
  return 0;
}
