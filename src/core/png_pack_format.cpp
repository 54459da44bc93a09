/*
 * Converts between a scrambled pack resource and its PNG datastreams, without decoding any pixels.
 * For reading, OpenPack descrambles and verifies the content, then collects the index;
 * PackImageStream and PackImageLengths use that index to find where images begin and
 * PngStreamLength to find where they end. For building, BuildPack joins the trimmed images,
 * appends the index and passes the result to ScramblePack. Index and content belong together:
 * offsets mean nothing against another content string.
 */
#include "core/png_pack_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>

namespace gatehouse {

namespace {

using TDigest = std::array<unsigned char, PackDigestSize>;

constexpr std::string_view PngSignature("\x89PNG\r\n\x1a\n", 8);

// Throws plain TError, not TPackError, when the digest itself cannot be computed, since that says
// nothing about the pack.
TDigest Sha1(std::string_view bytes) {
  TDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size())
    throw TError("SHA-1 digest failed");
  return digest;
}

// Scrambling and descrambling are the same operation: byte i meets key byte i mod 20.
void XorWithKey(std::string& bytes, const TDigest& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
}

// Goes from the highest byte down, so 2C 01 00 00 gives 300. The unsigned cast stops bytes from
// 0x80 up from being sign-extended. The caller makes sure that four bytes exist at `at`.
std::uint32_t ReadLe32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint32_t ReadBe32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void AppendLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// The trailing digest is both the key and the check value, and it covers the plain content, so
// descrambling has to come before the comparison. A resource of exactly 20 bytes has empty
// content, which may pass here but then fails in ReadPackIndex.
std::string UnscramblePack(std::string_view resource) {
  if (resource.size() < PackDigestSize) throw TPackError("image pack is shorter than its digest");
  const std::size_t n = resource.size() - PackDigestSize;
  TDigest key{};
  std::memcpy(key.data(), resource.data() + n, key.size());
  std::string content(resource.substr(0, n));
  XorWithKey(content, key);
  if (Sha1(content) != key) throw TPackError("image pack digest mismatch");
  return content;
}

// Two images of 100 and 50 bytes make a content of 174 bytes: the first step reads the record at
// 162 (offset 100), the second the one at 150 (offset 0), and the walk stops there. Without that
// stop, image bytes would be read as records.
std::vector<TEntry> ReadPackIndex(std::string_view content) {
  std::vector<TEntry> index;
  std::size_t end = content.size();  // the record read next ends here
  while (end >= PackEntrySize) {
    const std::size_t at = end - PackEntrySize;
    TEntry e;
    e.Id = static_cast<std::int32_t>(ReadLe32(content, at));
    e.Reserved = ReadLe32(content, at + 4);
    e.Offset = static_cast<std::int32_t>(ReadLe32(content, at + 8));
    index.push_back(e);
    if (e.Offset == 0) return index;
    end = at;
  }
  throw TPackError("image pack index never reaches offset 0");
}

TPackContents OpenPack(std::string_view resource) {
  TPackContents pack;
  pack.content = UnscramblePack(resource);
  pack.index = ReadPackIndex(pack.content);
  return pack;
}

// The pointer refers into `index` and is good only while that vector is left unchanged.
const TEntry* FindPackEntry(const std::vector<TEntry>& index, std::int32_t id) {
  const auto it = std::find_if(index.begin(), index.end(), [id](const TEntry& e) { return e.Id == id; });
  return it == index.end() ? nullptr : &*it;
}

std::map<std::int32_t, std::optional<std::size_t>> PackImageLengths(const TPackContents& pack) {
  std::map<std::int32_t, std::optional<std::size_t>> lengths;
  // Equal offsets collapse into one key, and the map's ascending order makes the following key the
  // start of the next image.
  for (const TEntry& e : pack.index) lengths.emplace(e.Offset, std::nullopt);
  // A walk never crosses into the next image or the index, so all walks together read the content
  // at most once.
  const std::string_view content = pack.content;
  // Does not wrap for a pack from OpenPack, whose index records were all read from this content.
  const std::size_t indexStart = content.size() - PackEntrySize * pack.index.size();
  for (auto it = lengths.begin(); it != lengths.end(); ++it) {
    if (it->first < 0) continue;
    const auto next = std::next(it);
    const auto offset = static_cast<std::size_t>(it->first);
    const std::size_t end = next == lengths.end() ? indexStart : static_cast<std::size_t>(next->first);
    // Cutting the view at `end` makes a datastream that would run into the next image count as
    // incomplete. An offset at or past `end` keeps its empty length.
    if (offset < end) it->second = PngStreamLength(content.substr(0, end), offset);
  }
  return lengths;
}

// The digest is taken before the bytes are changed, because UnscramblePack compares it with the
// plain content.
std::string ScramblePack(std::string_view content) {
  const TDigest digest = Sha1(content);
  std::string resource(content);
  XorWithKey(resource, digest);
  resource.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return resource;
}

std::string BuildPack(const std::vector<TPackImage>& images) {
  if (images.empty()) throw TPackError("an image pack needs at least one image");
  std::string content;
  std::vector<TEntry> index;
  std::set<std::int32_t> ids;
  for (const TPackImage& image : images) {
    if (!ids.insert(image.id).second) throw TPackError("duplicate image id " + std::to_string(image.id));
    const auto length = PngStreamLength(image.png);
    if (!length) throw TPackError("image " + std::to_string(image.id) + " is not a PNG datastream");
    // The offset is the size before this image is appended. It fits 32 bits because the size was
    // checked at the end of the previous round.
    index.push_back({image.id, 0, static_cast<std::int32_t>(content.size())});
    content.append(image.png, 0, *length);
    if (content.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw TPackError("image pack too large for 32-bit offsets");
  }
  // Written in image order, the record with offset 0 comes first and is the last one the backward
  // reader meets. No other record can have offset 0, since an accepted image is never empty.
  for (const TEntry& e : index) {
    AppendLe32(content, static_cast<std::uint32_t>(e.Id));
    AppendLe32(content, e.Reserved);
    AppendLe32(content, static_cast<std::uint32_t>(e.Offset));
  }
  return ScramblePack(content);
}

// Hops from chunk to chunk by their stated lengths; CRCs and chunk data are not examined. The
// smallest datastream accepted is 45 bytes: signature 8, IHDR 25, empty IEND 12.
std::optional<std::size_t> PngStreamLength(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  const std::string_view png = bytes.substr(offset);
  if (!png.starts_with(PngSignature)) return std::nullopt;
  std::size_t at = PngSignature.size();
  bool first = true;
  // Each chunk: 4-byte length, 4-byte type, data, 4-byte CRC. A 13-byte IHDR comes first, IEND ends it.
  while (png.size() - at >= 12) {
    const std::uint32_t length = ReadBe32(png, at);
    // Compares by subtraction, which cannot wrap because the loop condition guarantees 12 bytes;
    // it also keeps `at` within the view for the next round.
    if (length > 0x7fffffffu || png.size() - at - 12 < length) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    if (first && (type != "IHDR" || length != 13)) return std::nullopt;
    first = false;
    at += 12 + std::size_t{length};
    if (type == "IEND") return at;
  }
  return std::nullopt;
}

std::optional<TPngHeader> ReadPngHeader(std::string_view png) {
  // Signature, IHDR length 13, "IHDR", width, height, depth, colour type, ...
  if (png.size() < 8 + 8 + 13 || !png.starts_with(PngSignature) || ReadBe32(png, 8) != 13 ||
      png.substr(12, 4) != "IHDR")
    return std::nullopt;
  TPngHeader h;
  // The IHDR data begins at byte 16, after the signature (8), the chunk length (4) and the type
  // (4).
  h.width = ReadBe32(png, 16);
  h.height = ReadBe32(png, 20);
  h.bitDepth = static_cast<std::uint8_t>(png[24]);
  h.colourType = static_cast<std::uint8_t>(png[25]);
  return h;
}

// Returns a view into `content`, so the content must outlive the result.
std::string_view PackImageStream(std::string_view content, const std::vector<TEntry>& index,
                                 std::int32_t id) {
  const TEntry* entry = FindPackEntry(index, id);
  if (!entry) throw TError("No such image!");
  // A negative offset is sorted out before the cast, which would turn it into a huge position.
  const auto length =
      entry->Offset < 0 ? std::nullopt : PngStreamLength(content, static_cast<std::size_t>(entry->Offset));
  if (!length) throw TError("Image " + std::to_string(id) + " of the image pack cannot be decoded");
  return content.substr(static_cast<std::size_t>(entry->Offset), *length);
}

}  // namespace gatehouse
