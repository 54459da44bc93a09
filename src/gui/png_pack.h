#pragma once
// TPngPack: the launcher's image pack (raw-data resource 1 of its own bundle), decoded image by
// image on request. Used on the UI thread only; the window holds one by value.

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/png_pack_format.h"

namespace gatehouse {

class TPngPack {
 public:
  TPngPack() = default;
  explicit TPngPack(std::uint32_t resourceId) { Load(resourceId); }
  explicit TPngPack(std::string_view resourceName) { Load(resourceName); }

  // Replaces the content with the pack of the launcher's own raw-data resource. A missing or
  // damaged pack ends the process at once with exit status 1 and no message: the launcher cannot
  // draw its window without it. An empty name returns at once and changes nothing.
  void Load(std::uint32_t resourceId);
  void Load(std::string_view resourceName);

  // Replaces the content with the pack held in resource bytes. Throws TPackError when they are
  // damaged; the pack is then left empty.
  void Assign(std::string_view resource);

  // Decodes the image with that id into target; the later record wins over an earlier one with
  // the same id. Throws TError "No such image!" for an unknown id (target unchanged) and TError
  // when the bytes at the entry's offset do not decode as a PNG datastream.
  void GetImage(std::int32_t id, QImage& target) const;

  const std::vector<TEntry>& Entries() const { return FEntries; }

 private:
  void LoadOrExit(const std::optional<std::string>& resource);

  std::string FData;             // the plain content
  std::vector<TEntry> FEntries;  // last record of the content first
};

}  // namespace gatehouse
