#pragma once
// Writes files.xml, the update manifest the launcher reads: a root element whose first child is
// the header with the timestamp, then the launcher's own entry when there is one, then one element
// per file (`critical` for critical files, `file` otherwise).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"

namespace gatehouse {

struct PublishedEntry {
  std::string path;       // UTF-8, relative, folders separated by "/" (written with backslashes)
  Md5Digest hash{};       // of the file's content
  std::int64_t size = 0;  // of the bzip2 payload
  bool critical = false;
  bool once = false;
  std::optional<std::int64_t> length;   // the file's own byte count; written when known
  std::optional<Sha256Digest> sha256;   // of the file's content; written when known
  std::optional<ChunkIndexRef> chunks;  // the file's index in the chunk store, when it has one
};

struct PublishedManifest {
  std::uint64_t timestamp = 0;
  std::optional<std::uint64_t> expires;  // Unix seconds after which signed launchers refuse the list
  std::string scope;                     // the root's `scope` (IsValidScope) when not empty
  std::optional<PublishedEntry> self;
  std::vector<PublishedEntry> files;
};

// The whole document, UTF-8, one element per line.
std::string WriteManifest(const PublishedManifest& manifest);

// Hexadecimal digits without prefix or leading zeros, as the header's `timestamp` carries them.
std::string TimestampHex(std::uint64_t timestamp);

// An attribute value with XML's special characters (and the white space that parsers would
// normalise) written as references.
std::string EscapeXmlAttribute(std::string_view text);

}  // namespace gatehouse
