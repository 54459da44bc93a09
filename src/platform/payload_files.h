#pragma once
// Files as the update engine uses them: manifest paths turned into native ones, a target written
// under a temporary name and moved into place only when complete, and a plain sequential reader.
// Errors are operating-system error numbers (errno, or GetLastError on Windows), shown to the user
// as they are.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/folder_beneath.h"

namespace gatehouse::platform {

// A manifest path (UTF-16, relative, folders separated by backslashes) below base: each backslash
// becomes a folder separator, the text becomes UTF-8. The one place where that conversion happens.
std::filesystem::path NativePath(const std::filesystem::path& base, std::u16string_view manifestPath);

// A file being written: the bytes go to a uniquely named hidden temporary in the target's folder,
// and Commit renames it over the target. Destroying or discarding an uncommitted file removes the
// temporary, so the target never holds a partial file.
//
// The target's folder is reached from the root without following links (TFolderBeneath): a link
// on the way is LinkError(). A link in the target's own place is replaced by the file, never written
// through.
class TPartFile {
 public:
  TPartFile();
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  // The folder targets lie below (the launcher's); without one, the target's own folder.
  void SetRoot(const std::filesystem::path& root) { FRoot = root; }

  // Discards any open file, then creates the temporary for target. Returns 0 or the error number.
  int Create(const std::filesystem::path& target);
  // Discards any open file, then goes on writing the named temporary for target (beside it) after
  // its first keep bytes (it is made when missing and cut to keep bytes; a link in its place is
  // removed first). Such a temporary outlives Discard: its owner removes it when it is no longer
  // wanted. It can be read while it is written.
  int Adopt(const std::filesystem::path& target, const std::filesystem::path& temporary, std::int64_t keep);
  // Writes all bytes; returns 0 or the error number.
  int Write(const char* data, std::size_t size);
  // Flushes the bytes written so far onto the disk. Returns 0 or the error number.
  int Sync();
  // Closes the temporary and renames it over the target, keeping the permissions of a file that
  // was there. Returns 0 or the error number; on failure the temporary is removed.
  int Commit();
  // Closes and removes the temporary; nothing when no file is open.
  void Discard();
  bool IsOpen() const { return FDescriptor >= 0; }
  const std::filesystem::path& Target() const { return FTarget; }

 private:
  int OpenFolder(const std::filesystem::path& target);

  std::intptr_t FDescriptor = -1;  // a file descriptor, or a Windows HANDLE
  std::int64_t FWritten = 0;       // the file's length as written
  // Where the system needs it, starts writing a large file out while it is still being written.
  struct TWriteBehind;
  std::unique_ptr<TWriteBehind> FWriteBehind;
  std::filesystem::path FRoot;
  TFolderBeneath FFolder;  // the target's, while a file is open
  std::filesystem::path FTarget;
  std::filesystem::path FTemporary;  // its name in FFolder
  bool FAdopted = false;
};

// Whether a file name (UTF-8) is that of a temporary TPartFile made in a process that has ended
// (killed before it could clean up), so that it may be removed. Those of this process or of one
// still running, and every other name, are not.
bool IsStaleTemporary(std::string_view name);

// Flushes the file's bytes onto the disk. Returns 0 or the error number.
int SyncFile(const std::filesystem::path& path);

// Flushes everything written to the filesystem that holds path onto the disk: one call instead of
// one per file, before a record that vouches for many files is written. Returns 0 or the error
// number.
int SyncFilesystem(const std::filesystem::path& path);

// A file opened for sequential reading; closed by its destructor.
class TReadFile {
 public:
  TReadFile() = default;
  ~TReadFile();
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  enum class TLinks { Follow, Refuse };
  // Returns 0 or the error number. With TLinks::Refuse a path whose last part is a link is not
  // opened (an error).
  int Open(const std::filesystem::path& path, TLinks links = TLinks::Follow);
  // Bytes read (0 at the end), or -1 on a read error (then Error tells which).
  long Read(char* buffer, std::size_t size);
  int Error() const { return FError; }

 private:
  std::intptr_t FDescriptor = -1;  // a file descriptor, or a Windows HANDLE
  int FError = 0;
};

// A file written from the start, replacing what was there; closed by its destructor.
class TWriteFile {
 public:
  TWriteFile() = default;
  ~TWriteFile();
  TWriteFile(const TWriteFile&) = delete;
  TWriteFile& operator=(const TWriteFile&) = delete;

  // Creates or empties path (or appends to it), never writing through a link in its place. With a
  // root, path's folder is reached from it without following links (TFolderBeneath), and a link in
  // path's place is removed first: the name is the launcher's own. Returns 0 or the error number.
  int Create(const std::filesystem::path& path, TFolderBeneath::TOpen how = TFolderBeneath::TOpen::Replace,
             const std::filesystem::path& root = {});
  // Writes all bytes; returns 0 or the error number.
  int Write(const char* data, std::size_t size);
  // Cuts the file to size bytes, or lengthens it; later writes go on at its end. Returns 0 or the
  // error number.
  int Resize(std::int64_t size);
  // Flushes the bytes written so far onto the disk. Returns 0 or the error number.
  int Sync();
  bool IsOpen() const { return FDescriptor != -1; }
  // Closes the file, reporting what a delayed write failure left; 0 when none is open.
  int Close();

 private:
  std::intptr_t FDescriptor = -1;  // a file descriptor, or a Windows HANDLE
};

// Whether this process may make files in folder. Returns 0 or the error number.
int CheckWritableFolder(const std::filesystem::path& folder);

// Whether a regular file (following links) exists at path.
bool FileExists(const std::filesystem::path& path);

// Whether two file names (no folders) name the same file in one folder: whatever the letter case
// on Windows, exactly here.
bool SameFileName(std::u16string_view a, std::u16string_view b);

}  // namespace gatehouse::platform
