#pragma once
// A folder of this fuzzing process's own for the readers that take files, removed at its end.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace gatehouse::fuzz {

inline const std::filesystem::path& ScratchFolder() {
  struct TFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("gatehouse-fuzz-" + std::to_string(getpid()));
    TFolder() { std::filesystem::create_directories(path); }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const TFolder folder;
  return folder.path;
}

}  // namespace gatehouse::fuzz
