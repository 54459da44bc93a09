#include "win32gui/png_pack.h"

#include "win32gui/wic.h"

namespace gatehouse::win32gui {

void TPngPack::Assign(std::string_view resource) {
  FData.clear();
  FEntries.clear();
  TPackContents pack = OpenPack(resource);
  FData = std::move(pack.content);
  FEntries = std::move(pack.index);
}

Bitmap TPngPack::GetImage(std::int32_t id) const {
  const TEntry* entry = FindPackEntry(FEntries, id);
  if (!entry) throw TError("No such image!");
  // Hand the decoder exactly one datastream; what follows it in the content is not its business.
  const auto length =
      entry->Offset < 0 ? std::nullopt : PngStreamLength(FData, static_cast<std::size_t>(entry->Offset));
  if (!length) throw TError("Image " + std::to_string(id) + " of the image pack cannot be decoded");
  return DecodePng(std::string_view(FData).substr(static_cast<std::size_t>(entry->Offset), *length));
}

}  // namespace gatehouse::win32gui
