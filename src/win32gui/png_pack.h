#pragma once
// TPngPack: the launcher's image pack, its pictures decoded through WIC on request. UI thread only;
// the window holds one by value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/png_pack_format.h"
#include "skin/bitmap.h"

namespace gatehouse::win32gui {

class TPngPack {
 public:
  // Replaces the content with the pack held in resource bytes. Throws TPackError when they are
  // damaged; the pack is then left empty.
  void Assign(std::string_view resource);
  // The picture with that id (the later record wins). Throws TError "No such image!" for an
  // unknown id and TError when its bytes are no PNG picture.
  Bitmap GetImage(std::int32_t id) const;

 private:
  std::string FData;
  std::vector<TEntry> FEntries;
};

}  // namespace gatehouse::win32gui
