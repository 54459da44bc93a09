#include "engine/base/manifest.h"

#include <charconv>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "engine/base/conversions.h"

namespace gatehouse {
namespace {

TInvalidManifest InvalidEntry(std::string_view path, const std::string& problem) {
  return TInvalidManifest("Invalid manifest entry \"" + QuoteForMessage(path) + "\": " + problem);
}

// The root's element children in order. Text between them is no entry: refuse it rather than
// read it as one with empty attributes.
std::vector<pugi::xml_node> EntryNodes(const pugi::xml_node& root) {
  std::vector<pugi::xml_node> nodes;
  for (pugi::xml_node node : root.children()) {
    if (node.type() == pugi::node_element) {
      nodes.push_back(node);
    } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
               !Trimmed(node.value()).empty()) {
      throw TInvalidManifest("Invalid manifest: text \"" + QuoteForMessage(Trimmed(node.value())) +
                             "\" between entries");
    }
  }
  return nodes;
}

Md5Digest EntryHash(std::string_view path, std::string_view hash) {
  auto digest = DecodeHash(hash);
  if (!digest)
    throw InvalidEntry(path, "hash \"" + QuoteForMessage(hash) + "\" is not 32 hexadecimal digits");
  return *digest;
}

std::int64_t EntrySize(std::string_view path, const pugi::xml_node& node) {
  const std::int64_t size = node.attribute("size").as_llong(0);
  if (size < 0) throw InvalidEntry(path, "negative size " + std::to_string(size));
  return size;
}

// The optional count of the file's own bytes: a payload may not decode past it.
std::int64_t EntryLength(std::string_view path, const pugi::xml_node& node) {
  const pugi::xml_attribute attribute = node.attribute("length");
  if (!attribute) return -1;
  const std::string_view text = attribute.value();
  std::int64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || length < 0)
    throw InvalidEntry(path, "length \"" + QuoteForMessage(text) + "\" is not a byte count");
  return length;
}

// Only launchers that trust keys demand it (and say so when it is missing or malformed); the others
// read the manifest as they always have.
std::optional<Sha256Digest> EntrySha256(const pugi::xml_node& node) {
  return DecodeSha256(node.attribute("sha256").value());
}

// A file that may also be built from the chunk store. Launchers before the store ignore both
// attributes; so does this one when they are not well-formed, and the file travels as its payload.
std::optional<ChunkIndexRef> EntryChunks(const pugi::xml_node& node) {
  const std::optional<Sha256Digest> digest = DecodeSha256(node.attribute("chunks").value());
  const std::string_view text = node.attribute("chunks_size").value();
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (!digest || text.empty() || error != std::errc() || end != text.data() + text.size() || size <= 0)
    return std::nullopt;
  return ChunkIndexRef{*digest, size};
}

void RequireSafePath(std::string_view path, std::u16string_view converted) {
  if (const std::string problem = ManifestPathProblem(converted); !problem.empty())
    throw InvalidEntry(path, problem);
}

LauncherEntry ReadLauncherEntry(const pugi::xml_node& node) {
  LauncherEntry entry;
  entry.path = node.attribute("path").value();
  RequireSafePath(entry.path, Utf8ToUtf16(entry.path));
  const std::string_view hash = node.attribute("hash").value();
  EntryHash(entry.path, hash);
  entry.hash = FoldToLowerAscii(hash);
  entry.size = EntrySize(entry.path, node);
  entry.length = EntryLength(entry.path, node);
  entry.sha256 = EntrySha256(node);
  return entry;
}

File ReadFileEntry(const pugi::xml_node& node, TDialogs& dialogs) {
  File file;
  const std::string_view path = node.attribute("path").value();
  file.critical = std::string_view(node.name()) == "critical";
  file.once = static_cast<bool>(node.attribute("once"));
  file.path = FromUtf8(path, &dialogs);
  RequireSafePath(path, file.path);
  file.hash = EntryHash(path, node.attribute("hash").value());
  file.size = EntrySize(path, node);
  file.length = EntryLength(path, node);
  file.sha256 = EntrySha256(node);
  file.chunks = EntryChunks(node);
  return file;
}

}  // namespace

Manifest ReadManifest(std::string_view text, TDialogs& dialogs) {
  if (text.size() > ManifestSizeLimit)
    throw TInvalidManifest("Invalid manifest: larger than " + std::to_string(ManifestSizeLimit) + " bytes");
  // The body is read as a zero-terminated string: parsing stops at the first zero byte.
  const std::string body(text.substr(0, text.find('\0')));

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_string(body.c_str(), pugi::parse_default);
  // A document that does not parse is cut or damaged: the entries it would have named are unknown,
  // so nothing of it may be acted on.
  if (parsed.status != pugi::status_ok) throw TInvalidManifest(parsed.description());

  const pugi::xml_node root = document.document_element();
  const std::vector<pugi::xml_node> nodes = EntryNodes(root);
  Manifest manifest;
  if (const pugi::xml_attribute scope = root.attribute("scope")) manifest.scope = scope.value();
  manifest.timestamp = ParseManifestTimestamp(nodes.empty() ? "" : nodes[0].attribute("timestamp").value());
  if (!nodes.empty())
    if (const pugi::xml_attribute expires = nodes[0].attribute("expires")) manifest.expires = expires.value();

  std::size_t next = 1;
  if (next < nodes.size() && std::string_view(nodes[next].name()) == "self")
    manifest.self = ReadLauncherEntry(nodes[next++]);
  // Progress and batching add sizes up; a sum a 64-bit total cannot hold is no real update.
  std::int64_t total = 0;
  for (; next < nodes.size(); ++next) {
    File file = ReadFileEntry(nodes[next], dialogs);
    if (__builtin_add_overflow(total, file.size, &total))
      throw InvalidEntry(nodes[next].attribute("path").value(), "the sizes add up past a 64-bit total");
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

}  // namespace gatehouse
