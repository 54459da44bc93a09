#pragma once
// A key file made anew: never over an existing file, and removed again unless kept, so that a
// failed key generation leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace gatehouse {

class TKeyFile {
 public:
  // Creates `path`, which must not exist (else TError saying so). With `ownerOnly` nobody but the
  // owner may read it (mode 0600 on POSIX systems; on Windows the folder's access list applies).
  TKeyFile(const std::filesystem::path& path, bool ownerOnly);
  ~TKeyFile();
  TKeyFile(const TKeyFile&) = delete;
  TKeyFile& operator=(const TKeyFile&) = delete;

  // Each throws TError naming the file.
  void Write(std::string_view bytes);
  void Close();  // onto the disk, then closed

  void Keep() { FKept = true; }

 private:
  std::filesystem::path FPath;
  std::intptr_t FHandle = -1;  // a file descriptor, or a Windows HANDLE
  bool FKept = false;
};

}  // namespace gatehouse
