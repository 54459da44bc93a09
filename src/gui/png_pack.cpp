/*
 * Turns a raw-data resource into pictures in two stages. Load fetches the bytes and Assign keeps
 * the unpacked content with its index; GetImage later cuts one PNG stream out of that content and
 * decodes it. Decoded pictures are not kept, so a repeated request decodes again.
 */
#include "gui/png_pack.h"

#include <cstdlib>
#include <limits>

#include "engine/base/resources.h"

namespace gatehouse {

void TPngPack::Load(std::uint32_t resourceId) {
  FData.clear();
  FEntries.clear();
  LoadOrExit(LoadOwnResource(TResourceType::RawData, resourceId));
}

void TPngPack::Load(std::string_view resourceName) {
  if (resourceName.empty()) return;
  FData.clear();
  FEntries.clear();
  LoadOrExit(LoadOwnResource(TResourceType::RawData, resourceName));
}

void TPngPack::LoadOrExit(const std::optional<std::string>& resource) {
  // No message on purpose: without its pack the launcher has nothing to show one with.
  if (!resource) std::_Exit(1);
  try {
    Assign(*resource);
  } catch (const TError&) {
    std::_Exit(1);
  }
}

void TPngPack::Assign(std::string_view resource) {
  FData.clear();
  FEntries.clear();
  // Unpacked into a local first: if OpenPack throws, both members stay cleared, and content and
  // index never come from different packs.
  TPackContents pack = OpenPack(resource);
  FData = std::move(pack.content);
  FEntries = std::move(pack.index);
}

void TPngPack::GetImage(std::int32_t id, QImage& target) const {
  const std::string_view stream = PackImageStream(FData, FEntries, id);
  QImage image;
  // The decoder takes an int length, so a longer stream is refused before the cast could narrow
  // it.
  if (stream.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !image.loadFromData(reinterpret_cast<const uchar*>(stream.data()), static_cast<int>(stream.size()),
                          "PNG"))
    throw TError("Image " + std::to_string(id) + " of the image pack cannot be decoded");
  target = std::move(image);
}

}  // namespace gatehouse
