// files.xml as the update run reads it from the server.
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "engine/conversions.h"
#include "engine/manifest.h"

namespace {

class TSilentDialogs : public gatehouse::TDialogs {
 public:
  void MessageBox(const std::u16string&, const std::u16string&, gatehouse::TMsgIcon) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSilentDialogs dialogs;
  try {
    const auto manifest =
        gatehouse::ReadManifest(std::string_view(reinterpret_cast<const char*>(data), size), dialogs);
    // Whatever is accepted must be safe to fetch and write.
    for (const auto& file : manifest.files)
      if (!gatehouse::IsSafeManifestPath(file.path) || file.size < 0 ||
          file.path.size() > gatehouse::FromUtf8Limit)
        __builtin_trap();
    if (manifest.self && (manifest.self->size < 0 || !gatehouse::DecodeHash(manifest.self->hash)))
      __builtin_trap();
  } catch (const gatehouse::TError&) {
  }
  return 0;
}
