// A launcher file's tail as configsmith, packsmith and the launcher read it.
#include <cstdint>
#include <string_view>

#include "core/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  try {
    const auto parsed = gatehouse::ParseBundle(image);
    if (!parsed.hasBundle) {
      if (parsed.program != image) __builtin_trap();
      return 0;
    }
    // No byte is handed out twice: what parses never takes more memory than the file.
    std::size_t total = 0;
    for (const auto& res : parsed.resources) total += res.data.size();
    if (total > size) __builtin_trap();
    // Whatever parses must survive a rebuild unchanged.
    const auto again = gatehouse::ParseBundle(gatehouse::BuildImage(parsed.program, parsed.resources));
    if (again.program != parsed.program || again.resources.size() != parsed.resources.size())
      __builtin_trap();
    for (std::size_t i = 0; i < again.resources.size(); ++i) {
      const auto &a = again.resources[i], &b = parsed.resources[i];
      if (a.type != b.type || a.id != b.id || a.name != b.name || a.data != b.data) __builtin_trap();
    }
  } catch (const gatehouse::TBundleError&) {
  }
  return 0;
}
