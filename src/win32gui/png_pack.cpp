/*
 * Holds a pack's bytes with their index and decodes a picture anew on each request.
 */
#include "win32gui/png_pack.h"

#include "win32gui/wic.h"

namespace gatehouse::win32gui {

void TPngPack::Assign(std::string_view resource) {
  // Emptied before OpenPack, whose throw would otherwise leave the old pack in place.
  FData.clear();
  FEntries.clear();
  TPackContents pack = OpenPack(resource);
  FData = std::move(pack.content);
  FEntries = std::move(pack.index);
}

Bitmap TPngPack::GetImage(std::int32_t id) const {
  return DecodePng(PackImageStream(FData, FEntries, id));
}

}  // namespace gatehouse::win32gui
