/*
 * Appends resources to a program's bytes as a checksummed tail and reads them back. BuildImage
 * writes the program, data, directory and footer in that order; ParseBundle works backwards from
 * the footer, which is the one part at a known place. A missing footer means a plain program,
 * while a footer whose contents do not add up throws TBundleError. FindResource and PutResource
 * work on the resource list between reading and writing.
 */
#include "core/bundle.h"

#include <algorithm>
#include <limits>

namespace gatehouse {

// On-disk layout, all integers little-endian:
//   data      every resource's bytes, back to back; no two resources share a byte
//   directory u32 count, then per resource: u16 type, u16 name length, u32 id, u64 offset, u64 length,
//             name bytes (offsets count from the start of the data)
//   footer    8-byte magic, u64 size of data + directory, u64 directory length,
//             u64 FNV-1a checksum over data + directory
namespace {

// With the three u64 values after it the footer takes 8 + 24 = 32 bytes, and BundleFooterSize has
// to agree.
constexpr std::string_view Magic = "GHBNDL01";
// The 24 bytes an entry takes before its name, in the order BuildImage writes them.
constexpr std::size_t EntryFixedSize = 2 + 2 + 4 + 8 + 8;

// The loop variable must be unsigned: a sign-extended byte above 0x7f would alter the upper bits
// of the hash.
std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Writes the low byte first on any host, so a u16 of 0x0102 becomes 02 01. Callers name T, which
// fixes the width on disk.
template <typename T>
void Put(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads integers from a bounded view; running past its end is a damaged bundle.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : FBytes(bytes) {}

  template <typename T>
  T Get() {
    Need(sizeof(T));
    T value = 0;
    // The cast to T comes before the shift, because shifting an int by up to 56 bits would be
    // undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<unsigned char>(FBytes[FPos + i])) << (8 * i);
    FPos += sizeof(T);
    return value;
  }
  std::string_view Take(std::size_t n) {
    Need(n);
    auto part = FBytes.substr(FPos, n);
    FPos += n;
    return part;
  }
  // Cannot wrap, since FPos only advances after Need has passed.
  std::size_t Left() const { return FBytes.size() - FPos; }

 private:
  void Need(std::size_t n) const {
    // Compares with what is left rather than adding n to FPos, a sum that could overflow.
    if (n > Left()) throw TBundleError("Damaged resource bundle: the directory is truncated");
  }
  std::string_view FBytes;
  std::size_t FPos = 0;
};

struct TFooter {
  std::uint64_t bundleSize, dirLength, checksum;
};

std::optional<TFooter> ReadFooter(std::string_view footer) {
  if (footer.size() != BundleFooterSize || footer.substr(0, Magic.size()) != Magic) return std::nullopt;
  TReader r(footer.substr(Magic.size()));
  TFooter f{};
  f.bundleSize = r.Get<std::uint64_t>();
  f.dirLength = r.Get<std::uint64_t>();
  f.checksum = r.Get<std::uint64_t>();
  return f;
}

// Folds ASCII letters only; other bytes must match exactly, and names of different lengths are
// never equal.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A named resource is identified by type and name, its id being ignored; an unnamed one by type
// and id.
bool SameKey(const TResource& a, const TResource& b) {
  if (a.type != b.type) return false;
  if (a.name.empty() != b.name.empty()) return false;
  return a.name.empty() ? a.id == b.id : SameNameIgnoringCase(a.name, b.name);
}

}  // namespace

// Needs just the footer and the file's size, so a caller can locate the tail without reading the
// whole file. Returns 0 when there is no bundle.
std::uint64_t BundleTailLength(std::string_view footer, std::uint64_t fileSize) {
  auto f = ReadFooter(footer);
  if (!f) return 0;
  // Subtracting from the file size avoids a sum that could wrap. In a 100-byte file a bundleSize
  // of 68 passes and 69 throws.
  if (fileSize < BundleFooterSize || f->bundleSize > fileSize - BundleFooterSize)
    throw TBundleError("Damaged resource bundle: its size runs past the start of the file");
  return f->bundleSize + BundleFooterSize;
}

TBundledImage ParseBundle(std::string_view image) {
  TBundledImage result;
  if (image.size() < BundleFooterSize) {
    result.program = image;
    return result;
  }
  const auto footerBytes = image.substr(image.size() - BundleFooterSize);
  const auto footer = ReadFooter(footerBytes);
  if (!footer) {
    result.program = image;
    return result;
  }
  const auto tail = BundleTailLength(footerBytes, image.size());
  const auto bundle = image.substr(image.size() - tail, footer->bundleSize);
  // Must precede the subtraction for dataSize, which would otherwise wrap. The checksum does not
  // cover the footer, so its sizes need checks of their own.
  if (footer->dirLength > bundle.size())
    throw TBundleError("Damaged resource bundle: the directory runs past the bundle");
  if (Fnv1a(bundle) != footer->checksum) throw TBundleError("Damaged resource bundle: checksum mismatch");

  const auto dataSize = bundle.size() - footer->dirLength;
  TReader dir(bundle.substr(dataSize));
  const auto count = dir.Get<std::uint32_t>();
  // Bounds the count before memory is reserved for it: 100 bytes left allow 4 entries at most.
  if (count > dir.Left() / EntryFixedSize)
    throw TBundleError("Damaged resource bundle: the directory is truncated");
  struct TPlace {
    std::uint64_t offset, length;
    // Keeps the directory position, as sorting reorders the places but not the resources.
    std::uint32_t index;
  };
  std::vector<TPlace> places;
  places.reserve(count);
  result.resources.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TResource res;
    res.type = static_cast<TResourceType>(dir.Get<std::uint16_t>());
    const auto nameLength = dir.Get<std::uint16_t>();
    res.id = dir.Get<std::uint32_t>();
    const auto offset = dir.Get<std::uint64_t>();
    const auto length = dir.Get<std::uint64_t>();
    res.name = dir.Take(nameLength);
    // With 10 data bytes, offset 8 and length 2 pass, while length 3 throws.
    if (offset > dataSize || length > dataSize - offset)
      throw TBundleError("Damaged resource bundle: resource " + std::to_string(i) + " lies outside the data");
    places.push_back({offset, length, i});
    result.resources.push_back(std::move(res));
  }
  if (dir.Left() != 0) throw TBundleError("Damaged resource bundle: unexpected bytes after the directory");
  // Each byte of the data belongs to one resource at most, so copying them all costs no more than
  // the bundle's own size.
  std::sort(places.begin(), places.end(),
            [](const TPlace& a, const TPlace& b) { return a.offset < b.offset; });
  std::uint64_t end = 0;
  for (const TPlace& p : places) {
    // An empty resource has the same offset as the one written after it, and may sort behind it;
    // without this skip it would count as an overlap.
    if (p.length == 0) continue;
    if (p.offset < end)
      throw TBundleError("Damaged resource bundle: resource " + std::to_string(p.index) +
                         " overlaps another");
    end = p.offset + p.length;
  }
  for (const TPlace& p : places) result.resources[p.index].data = bundle.substr(p.offset, p.length);
  result.program = image.substr(0, image.size() - tail);
  result.hasBundle = true;
  return result;
}

// A bundle already at the end of program is kept as part of it, so pass the program part that
// ParseBundle returns.
std::string BuildImage(std::string_view program, const std::vector<TResource>& resources) {
  std::string bundle;
  std::string dir;
  Put<std::uint32_t>(dir, static_cast<std::uint32_t>(resources.size()));
  for (const auto& res : resources) {
    // A longer name would have its length cut to 16 bits, 65536 becoming 0.
    if (res.name.size() > std::numeric_limits<std::uint16_t>::max())
      throw TBundleError("Resource name too long: " + res.name.substr(0, 64) + "...");
    Put<std::uint16_t>(dir, static_cast<std::uint16_t>(res.type));
    Put<std::uint16_t>(dir, static_cast<std::uint16_t>(res.name.size()));
    Put<std::uint32_t>(dir, res.id);
    // The offset is the data size so far, so it must be written before this resource's data is
    // appended.
    Put<std::uint64_t>(dir, bundle.size());
    Put<std::uint64_t>(dir, res.data.size());
    dir += res.name;
    bundle += res.data;
  }
  bundle += dir;

  std::string image;
  image.reserve(program.size() + bundle.size() + BundleFooterSize);
  image.append(program);
  image.append(bundle);
  image.append(Magic);
  Put<std::uint64_t>(image, bundle.size());
  Put<std::uint64_t>(image, dir.size());
  Put<std::uint64_t>(image, Fnv1a(bundle));
  return image;
}

// Finds unnamed resources only. The pointer leads into the vector, and adding a resource may
// invalidate it.
const TResource* FindResource(const std::vector<TResource>& resources, TResourceType type, std::uint32_t id) {
  for (const auto& res : resources)
    if (res.type == type && res.name.empty() && res.id == id) return &res;
  return nullptr;
}

const TResource* FindResource(const std::vector<TResource>& resources, TResourceType type,
                              std::string_view name) {
  // An empty name would otherwise match any unnamed resource of the type.
  if (name.empty()) return nullptr;
  for (const auto& res : resources)
    if (res.type == type && SameNameIgnoringCase(res.name, name)) return &res;
  return nullptr;
}

// Replaces a resource with the same key in place, keeping the order, or else appends.
void PutResource(std::vector<TResource>& resources, TResource resource) {
  for (auto& res : resources) {
    if (SameKey(res, resource)) {
      res = std::move(resource);
      return;
    }
  }
  resources.push_back(std::move(resource));
}

}  // namespace gatehouse
