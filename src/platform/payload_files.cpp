#include "platform/payload_files.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

int TPartFile::OpenFolder(const fs::path& target) {
  const fs::path root = FRoot.empty() ? target.parent_path() : FRoot;
  return FFolder.Open(root, FolderBelow(root, target), false);
}

int TWriteFile::Create(const fs::path& path, TFolderBeneath::TOpen how, const fs::path& root) {
  Close();
  TFolderBeneath folder;
  const fs::path top = root.empty() ? path.parent_path() : root;
  if (const int error = folder.Open(top, FolderBelow(top, path), false); error != 0) return error;
  return folder.OpenFile(
      path.filename(), how, FDescriptor,
      root.empty() ? TFolderBeneath::TLinkInPlace::Refuse : TFolderBeneath::TLinkInPlace::Remove);
}

}  // namespace gatehouse::platform
