#pragma once
// Folders below the launcher's folder, reached without following any link on the way: a symbolic
// link, or on Windows a junction or any other reparse point. Whatever links lie inside the game
// folder (a player's, or one planted there), the launcher writes nothing outside it through them.
//
// The root itself is taken as it is (the game folder may well be reached through a link); every
// name below it is opened one at a time, never following a link. While a TFolderBeneath is open,
// what it names stays the folder it reached: on POSIX every later call goes from the folder's
// descriptor (openat and its kin); on Windows the folders on the way are held open without sharing
// their deletion, so that none of them can be renamed or replaced by a link meanwhile.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace gatehouse::platform {

// The error number of a link met where a folder or file of our own was expected (ELOOP, or
// ERROR_STOPPED_ON_SYMLINK on Windows).
int LinkError();

class TFolderBeneath {
 public:
  TFolderBeneath();
  ~TFolderBeneath();
  TFolderBeneath(TFolderBeneath&&) noexcept;
  TFolderBeneath& operator=(TFolderBeneath&&) noexcept;

  // Opens root / relative, where relative holds folder names only (no root, no "." or ".."); with
  // create, missing folders are made on the way. Returns 0 or the error number: LinkError() when a
  // name on the way is a link. StoppedAt tells which path failed.
  int Open(const std::filesystem::path& root, const std::filesystem::path& relative, bool create);
  bool IsOpen() const { return FState != nullptr; }
  void Close();
  // root / relative of the last Open, and the path at which it failed (empty when it did not).
  const std::filesystem::path& Path() const { return FPath; }
  const std::filesystem::path& StoppedAt() const { return FStoppedAt; }

  enum class TOpen {
    CreateNew,  // a new file; fails when anything, a link too, has the name
    Replace,    // made, or emptied when it is there
    Append,     // made when missing, written at its end
  };
  enum class TLinkInPlace {
    Refuse,  // LinkError()
    Remove,  // the link itself goes, and a file is made in its place (for names that are ours)
  };
  // Opens the file name (no folder part) in this folder for writing, never through a link. Only a
  // regular file is written. The result is a file descriptor or a Windows HANDLE (shared for
  // reading), for the caller to own. Returns 0 or the error number.
  int OpenFile(const std::filesystem::path& name, TOpen how, std::intptr_t& file,
               TLinkInPlace link = TLinkInPlace::Refuse) const;
  // Renames from over to, both names in this folder. A link at to is replaced, not followed.
  int Rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Removes the file or link name (a link itself, never what it points at). Returns 0 or the
  // error number.
  int Remove(const std::filesystem::path& name) const;
  // The permissions of the regular file name, to give its replacement; -1 when there is none (a
  // link is none). Meaningful on POSIX only.
  int Mode(const std::filesystem::path& name) const;

 private:
  // The walk's steps, one per system: a fresh state holding the root, then the folder name below
  // the last one reached (at is its whole path). Each returns 0 or the error number.
  int OpenRoot(const std::filesystem::path& root);
  int OpenNext(const std::filesystem::path& at, const std::filesystem::path& name, bool create);
  // A single name: not empty, ".", ".." or one with a folder part.
  static bool IsPlainName(const std::filesystem::path& name);

  struct TState;
  std::unique_ptr<TState> FState;
  std::filesystem::path FPath;
  std::filesystem::path FStoppedAt;

  friend int RemoveTreeBeneath(const std::filesystem::path& root, const std::filesystem::path& relative);
};

// The folder of target below root, for TFolderBeneath::Open: empty when target lies directly in
// root. For a target not below root (lexically) it starts with "..", which Open refuses.
std::filesystem::path FolderBelow(const std::filesystem::path& root, const std::filesystem::path& target);

// Whether path itself is a link (on Windows: any reparse point, a junction too).
bool IsLink(const std::filesystem::path& path);

// Makes root / relative and the folders on the way that are missing, never through a link.
// Returns 0 or the error number (LinkError() for a link on the way).
inline int MakeFoldersBeneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
  TFolderBeneath folder;
  return folder.Open(root, relative, true);
}

// Removes root / relative and everything in it without following any link: a link met inside is
// removed itself, never what it points at; a link at root / relative itself is removed. Nothing
// there is no failure. Returns 0 or the error number of the first removal that failed.
int RemoveTreeBeneath(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace gatehouse::platform
