#pragma once
// The resource bundle: resources appended to an executable after it is built.
//
// Layout at the end of the file: the program's own bytes, then every resource's data, then a
// directory, then a fixed-size footer at the very end that locates the directory and carries a
// magic value and a checksum. A resource is found by type and either a 32-bit id or a name
// (names match without regard to ASCII case). The string table is resources of type String keyed
// by number, their data UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gatehouse {

enum class TResourceType : std::uint16_t {
  RawData = 10,  // RCDATA: the configuration block (64832), the image pack (1), icons
  String = 6,    // one entry of the text table, keyed by number
  Font = 8,      // a font file, keyed by name
  Layout = 24,   // a stored window layout, keyed by name (TMAINFORM)
};

struct TResource {
  TResourceType type = TResourceType::RawData;
  std::uint32_t id = 0;  // used when name is empty
  std::string name;      // ASCII; empty for resources keyed by id
  std::string data;
};

// A damaged bundle: an offset or length outside the file, a bad checksum, a truncated directory.
class TBundleError : public TError {
 public:
  using TError::TError;
};

struct TBundledImage {
  std::string program;  // the bytes before the bundle (the whole image when there is none)
  bool hasBundle = false;
  std::vector<TResource> resources;
};

// Splits an executable image. No bundle at all is not an error (hasBundle false); a bundle whose
// footer is present but whose contents do not check out throws TBundleError.
TBundledImage ParseBundle(std::string_view image);

// program + resources + directory + footer. Resources keep their order.
std::string BuildImage(std::string_view program, const std::vector<TResource>& resources);

const TResource* FindResource(const std::vector<TResource>& resources, TResourceType type, std::uint32_t id);
const TResource* FindResource(const std::vector<TResource>& resources, TResourceType type,
                              std::string_view name);

// Adds the resource, replacing one of the same type and key.
void PutResource(std::vector<TResource>& resources, TResource resource);

// Reading only a file's tail: the footer is the last BundleFooterSize bytes. BundleTailLength tells
// how many bytes at the end of a file of fileSize bytes form the bundle (footer included), 0 when the
// footer carries no bundle magic; throws TBundleError when the footer points outside the file.
// ParseBundle of exactly that tail yields the resources with an empty program.
inline constexpr std::size_t BundleFooterSize = 32;
std::uint64_t BundleTailLength(std::string_view footer, std::uint64_t fileSize);

}  // namespace gatehouse
