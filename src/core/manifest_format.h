#pragma once
// The update manifest (files.xml) as the run sees it, and the pure rules for reading its fields:
// the timestamp, the hash digits, the safety of a path and the launcher digest comparison.
// The XML reading itself is ReadManifest (engine/base/manifest.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file.h"

namespace gatehouse {

// A manifest response larger than this is refused by the transfer and by the reader.
inline constexpr std::size_t ManifestSizeLimit = 64u << 20;

// The <self> element: the launcher's own executable as the server has it.
struct LauncherEntry {
  std::string path;  // UTF-8 bytes as written in the manifest
  std::string hash;  // 32 hexadecimal digits, folded to lower case
  std::int64_t size = 0;
  std::int64_t length = -1;              // the file's own bytes when stated; -1 otherwise
  std::optional<Sha256Digest> sha256{};  // when stated and well-formed
};

struct Manifest {
  std::int64_t timestamp = 0;          // 8 bytes; compared with the stored one by IsNewer
  std::optional<std::string> expires;  // the header's `expires` as written, when it has one
  std::optional<std::string> scope;    // the root's `scope` as written, when it has one
  std::optional<LauncherEntry> self;
  FileList files;  // document order, no sentinel
};

// "0x" + attribute read as a 64-bit integer: 1 to 16 significant hex digits (either case, leading
// zeros allowed); 16 digits with the top bit set give a negative value.
// Throws TError "'0x<attribute>' is not a valid integer value" otherwise.
std::int64_t ParseManifestTimestamp(std::string_view attribute);

// Exactly 32 hexadecimal digits (either case), first two digits giving the first byte.
std::optional<Md5Digest> DecodeHash(std::string_view text);

// Exactly 64 hexadecimal digits (either case), as the `sha256` attribute carries them.
std::optional<Sha256Digest> DecodeSha256(std::string_view text);

// ASCII letters folded to lower case, other bytes kept (how hash texts are compared).
std::string FoldToLowerAscii(std::string_view text);

// Two lower-case hexadecimal digits per byte (32 for an MD5 digest), first byte first.
std::string DigestToHex(std::span<const std::uint8_t> digest);

// Whether a local digest equals a manifest hash text (compared as text, the hash folded to lower
// case; any difference, a different length included, counts).
bool DigestMatches(const Md5Digest& digest, std::string_view manifestHash);

// A path from the server may only name something below the installation folder: no root, no
// drive, no empty, "." or ".." component (split on "\" and "/"), no control character. And every
// component must be a name Windows can make, whatever system reads the list, so that one list
// installs everywhere: no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
// CONOUT$; any case, any extension), none of <>:"|?*, no trailing "." or " " (Win32 drops them, so
// two names in the list would be one file).
// ManifestPathProblem says why not ("unsafe path", or what Windows makes of the name); empty when
// the path is safe.
std::string ManifestPathProblem(std::u16string_view path);
bool IsSafeManifestPath(std::u16string_view path);

// A scope names the game and channel a signed list is for ("mygame-live"): 1 to 64 ASCII letters,
// digits, ".", "-" and "_", compared exactly. Nothing looks alike, nothing folds.
inline constexpr std::size_t MaxScopeSize = 64;
bool IsValidScope(std::string_view scope);
inline constexpr const char* ScopeRule = "1 to 64 letters, digits, \".\", \"-\" or \"_\"";

// Text put between double quotes in a message: control characters escaped, long texts cut.
std::string QuoteForMessage(std::string_view utf8);

}  // namespace gatehouse
