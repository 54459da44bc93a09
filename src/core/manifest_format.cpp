/*
 * Decodes and checks the text fields of a manifest: timestamps, digests, paths and scopes. Digests
 * go from hex to fixed-size arrays through one template and back to lowercase hex, the form in
 * which DigestMatches compares. A path is judged by ManifestPathProblem, which splits it into
 * names and consults WindowsNameProblem; an empty answer means no objection. Letter case and
 * character classes are worked out by hand for ASCII, so the locale plays no part.
 */
#include "core/manifest_format.h"

#include <algorithm>
#include <cstdio>

#include "core/error.h"

namespace gatehouse {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Digest>
std::optional<Digest> DecodeDigest(std::string_view text) {
  Digest digest{};
  // The exact length comes first, 32 digits for MD5 and 64 for SHA-256, which keeps the indexes
  // below in range.
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Why Win32 would not make a file of this one name, or empty. Win32 opens a device for a reserved
// name whatever follows its first dot (and blanks before that dot), and drops trailing dots and
// blanks, so "game.exe." would be "game.exe".
std::string WindowsNameProblem(std::u16string_view name) {
  const std::u16string_view forbidden = u"<>:\"|?*";
  if (const auto at = name.find_first_of(forbidden); at != std::u16string_view::npos)
    return "it holds \"" + std::string(1, static_cast<char>(name[at])) + "\"";
  // back() needs a non-empty name; ManifestPathProblem rejects empty components before it calls.
  if (name.back() == u'.' || name.back() == u' ') return "it ends in \".\" or a blank";
  // The stem ends at the first dot and loses its trailing blanks: "nul .tar.gz" gives "nul", then
  // "NUL", a device.
  std::u16string stem(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), UpperAscii);
  static constexpr std::u16string_view Devices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  bool device = std::find(std::begin(Devices), std::end(Devices), stem) != std::end(Devices);
  // COM1-COM9 and LPT1-LPT9, and the superscript digits Win32 takes for 1, 2 and 3.
  if (stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")))
    device = (stem[3] >= u'1' && stem[3] <= u'9') || stem[3] == u'\u00B9' || stem[3] == u'\u00B2' ||
             stem[3] == u'\u00B3';
  return device ? "a device name" : std::string();
}

}  // namespace

std::int64_t ParseManifestTimestamp(std::string_view attribute) {
  auto invalid = [&] { return TError("'0x" + std::string(attribute) + "' is not a valid integer value"); };
  if (attribute.empty()) throw invalid();
  std::uint64_t value = 0;
  int significant = 0;
  for (char c : attribute) {
    const int digit = HexValue(c);
    if (digit < 0) throw invalid();
    if (value == 0 && digit == 0) continue;  // leading zeros do not count
    // Sixteen significant digits fill 64 bits, so a seventeenth is refused before the shift could
    // push bits out. "00ff" counts two digits and gives 255; sixteen "f" give -1; zeros alone give
    // 0.
    if (++significant > 16) throw invalid();
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return static_cast<std::int64_t>(value);  // two's complement: top bit set reads negative
}

std::optional<Md5Digest> DecodeHash(std::string_view text) {
  return DecodeDigest<Md5Digest>(text);
}

std::optional<Sha256Digest> DecodeSha256(std::string_view text) {
  return DecodeDigest<Sha256Digest>(text);
}

std::string DigestToHex(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string FoldToLowerAscii(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), LowerAscii);
  return folded;
}

// The computed digest is lowercase already, so only the manifest's side needs folding. Text of
// another length or with non-hex characters simply compares unequal.
bool DigestMatches(const Md5Digest& digest, std::string_view manifestHash) {
  return DigestToHex(digest) == FoldToLowerAscii(manifestHash);
}

std::string ManifestPathProblem(std::u16string_view path) {
  const std::string unsafe = "unsafe path";
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') return unsafe;  // drive
  if (std::any_of(path.begin(), path.end(), IsControl)) return unsafe;
  // An empty component also catches a leading root, a trailing separator and doubled separators.
  std::string windows;
  // Walks the components, with end equal to path.size() on the last one. "a/" leaves start at the
  // end of the path, so the next component is empty and refused; an empty path fails the same way
  // in the first round.
  std::size_t start = 0;
  for (;;) {
    const auto end = std::find_if(path.begin() + start, path.end(), IsSeparator) - path.begin();
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == u"." || component == u"..") return unsafe;
    // Keeps the first Windows problem but goes on scanning, so an unsafe component further on
    // still wins: "con/../x" is reported as "unsafe path".
    if (windows.empty()) windows = WindowsNameProblem(component);
    if (static_cast<std::size_t>(end) == path.size()) break;
    start = end + 1;
  }
  return windows.empty() ? std::string() : "a name Windows cannot make: " + windows;
}

bool IsSafeManifestPath(std::u16string_view path) {
  return ManifestPathProblem(path).empty();
}

bool IsValidScope(std::string_view scope) {
  // all_of holds for empty text, hence the separate check.
  return !scope.empty() && scope.size() <= MaxScopeSize &&
         std::all_of(scope.begin(), scope.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
         });
}

std::string QuoteForMessage(std::string_view utf8) {
  constexpr std::size_t kMaxBytes = 200;
  // The limit counts bytes written, and an escaped control byte takes four (a newline becomes
  // \x0A). The result can pass 200 by the rest of a character or escape and the dots.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Cut only before a lead byte, so the message stays whole UTF-8.
    if (out.size() >= kMaxBytes && (byte & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace gatehouse
