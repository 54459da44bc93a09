/*
 * Builds the manifest as one string, appended from top to bottom in the order the elements stand
 * in the document. WriteManifest writes the root and header itself and leaves the self and file
 * elements to AppendEntry. Scope and paths go through EscapeXmlAttribute, while digests and
 * numbers are hexadecimal or decimal digits and need no escaping. Values are written as given, so
 * a scope or path has to be checked by the caller.
 */
#include "core/manifest_writer.h"

#include <algorithm>
#include <cstdio>

#include "core/manifest_format.h"

namespace gatehouse {

namespace {

void AppendEntry(std::string& out, const char* element, const PublishedEntry& e) {
  // Works on a copy because the entry is const: "data/a.pak" is written as "data\a.pak".
  std::string path = e.path;
  std::replace(path.begin(), path.end(), '/', '\\');
  out += "  <";
  out += element;
  out += " path=\"" + EscapeXmlAttribute(path) + "\" hash=\"" + DigestToHex(e.hash) + "\" size=\"" +
         std::to_string(e.size) + "\"";
  // Presence decides, not the value: a known length of 0 is still written as length="0".
  if (e.length) out += " length=\"" + std::to_string(*e.length) + "\"";
  if (e.once) out += " once=\"\"";
  if (e.sha256) out += " sha256=\"" + DigestToHex(*e.sha256) + "\"";
  if (e.chunks)
    out += " chunks=\"" + DigestToHex(e.chunks->digest) + "\" chunks_size=\"" +
           std::to_string(e.chunks->size) + "\"";
  out += "/>\n";
}

}  // namespace

std::string WriteManifest(const PublishedManifest& manifest) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files";
  if (!manifest.scope.empty()) out += " scope=\"" + EscapeXmlAttribute(manifest.scope) + "\"";
  out += ">\n";
  out += "  <header timestamp=\"" + TimestampHex(manifest.timestamp) + "\"";
  if (manifest.expires) out += " expires=\"" + TimestampHex(*manifest.expires) + "\"";
  out += "/>\n";
  if (manifest.self) {
    PublishedEntry self = *manifest.self;
    self.once = false;  // the launcher entry has no `once`
    AppendEntry(out, "self", self);
  }
  for (const auto& e : manifest.files) AppendEntry(out, e.critical ? "critical" : "file", e);
  out += "</files>\n";
  return out;
}

std::string TimestampHex(std::uint64_t timestamp) {
  // Sixteen digits for the largest 64-bit value and the closing zero; a timestamp of 0 gives "0".
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(timestamp));
  return buf;
}

std::string EscapeXmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of a reference just written is never escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace gatehouse
