/*
 * Walks from a root down a relative path one component at a time, with the system's OpenRoot and
 * OpenNext opening each folder, and works out that relative path for a target.
 */
#include "platform/folder_beneath.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

namespace {

// The folder itself, written without a trailing separator, so that two spellings compare alike.
fs::path Folder(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

}  // namespace

int TFolderBeneath::Open(const fs::path& root, const fs::path& relative, bool create) {
  FPath = relative.empty() ? root : root / relative;
  FStoppedAt.clear();
  fs::path at = root.empty() ? fs::path(".") : root;
  int error = OpenRoot(at);
  for (auto part = relative.begin(); error == 0 && part != relative.end(); ++part) {
    at /= *part;
    error = OpenNext(at, *part, create);
  }
  if (error != 0) {
    // A failed walk keeps nothing open, not even the root; FStoppedAt is the path whose step
    // failed.
    Close();
    FStoppedAt = at;
  }
  return error;
}

bool TFolderBeneath::IsPlainName(const fs::path& name) {
  return !name.empty() && name != "." && name != ".." && !name.has_parent_path();
}

fs::path FolderBelow(const fs::path& root, const fs::path& target) {
  const fs::path folder = Folder(target.parent_path());
  const fs::path relative = folder.lexically_relative(Folder(root));
  // Root /a and target /b/f give "../b"; like this "..", it fails in Open, as OpenNext takes plain
  // names only.
  if (relative.empty() && folder != Folder(root)) return "..";  // paths that cannot be compared
  return relative == "." ? fs::path() : relative;
}

}  // namespace gatehouse::platform
