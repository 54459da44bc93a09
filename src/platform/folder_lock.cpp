#include "platform/folder_lock.h"

#include "core/path_text.h"
#include "core/text.h"
#include "platform/payload_files.h"

namespace gatehouse::platform {

std::optional<TFolderRefusal> FolderRefusal(const TFolderLock& lock, const std::filesystem::path& folder) {
  if (lock.Result() == TFolderLock::TResult::HeldElsewhere)
    return TFolderRefusal{TFolderLock::BusyText, TFolderLock::BusyExitStatus};
  // A lock file left from an earlier start may open in a folder that no longer takes new files.
  if (lock.Result() == TFolderLock::TResult::Unavailable || CheckWritableFolder(folder) != 0)
    return TFolderRefusal{u"The launcher cannot write to its folder, so it cannot update the game there: " +
                              Utf8ToUtf16(PathText(folder)) +
                              u"\nMove the game to a folder you may write to, such as one in your own user "
                              u"folder (not under Program Files or another system folder), and start the "
                              u"launcher from there.",
                          1};
  return std::nullopt;
}

}  // namespace gatehouse::platform
