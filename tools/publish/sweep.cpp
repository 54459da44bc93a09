/*
 * Deletes the temporaries that interrupted publishes left below a server folder.
 * SweepTemporaries() walks the tree and splits each regular file's path into its folder, relative
 * to the root, and its name; IsPublishTemporary() cuts the target's name out of that and accepts
 * it only where publish would write such a target.
 */
#include "sweep.h"

#include <array>
#include <string>

#include "core/path_text.h"
#include "publisher.h"
#include "store_check.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

bool IsHex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsStoreObject(std::string_view folder, std::string_view name) {
  const auto dot = name.find('.');
  // The kind runs from the first dot, so a name ending in ".zst.bak" is refused.
  const std::string_view stem = name.substr(0, dot), kind = dot == name.npos ? "" : name.substr(dot);
  return stem.size() == 64 && IsHex(stem) && folder == "chunks/" + std::string(stem.substr(0, 2)) &&
         (kind == ".zst" || kind == ".map" || kind == ".index");
}

}  // namespace

bool IsPublishTemporary(std::string_view folder, std::string_view name) {
  constexpr std::string_view Mark = ".tmp-";
  const auto mark = name.rfind(Mark);
  // In ".files.xml.tmp-12" the mark is at 10 and the target is the 9 characters from 1. A mark
  // below 2 would leave the target empty, and target[0] is read further down.
  if (name.empty() || name[0] != '.' || mark == name.npos || mark < 2) return false;
  const std::string_view number = name.substr(mark + Mark.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string_view target = name.substr(1, mark - 1);
  // A payload: published names are never hidden, and every payload ends in .bz2.
  if (target[0] != '.' && target.size() > 4 && target.ends_with(".bz2")) return true;
  if (folder.empty()) {
    constexpr std::array<std::string_view, 4> Top = {"files.xml", ManifestSignatureName, PublishStateName,
                                                     "download.php"};
    for (const std::string_view top : Top)
      if (target == top) return true;
    return false;
  }
  // The record's own name starts with a dot, so its temporary starts with two, as in
  // "..verified.tmp-7".
  if (folder == "chunks") return target == TStoreCheck::RecordName;
  if (folder == "chunks/.lists") return target.size() == 16 && IsHex(target);
  return IsStoreObject(folder, target);
}

SweepCounts SweepTemporaries(const fs::path& output) {
  SweepCounts counts;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(output, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so that trouble with one file does not end the walk.
    std::error_code entryError;
    // is_regular_file follows links, so a link to a file needs the second test.
    if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
    const fs::path parent = it->path().parent_path();
    // lexically_relative would give "." for the top folder, where IsPublishTemporary() expects an
    // empty text.
    const std::u8string relative =
        parent == output ? u8"" : parent.lexically_relative(output).generic_u8string();
    const std::string folder(relative.begin(), relative.end());
    if (!IsPublishTemporary(folder, PathText(it->path().filename()))) continue;
    const auto size = it->file_size(entryError);
    if (fs::remove(it->path(), entryError)) {
      ++counts.files;
      counts.bytes += size;
    }
  }
  return counts;
}

}  // namespace gatehouse
