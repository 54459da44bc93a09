#pragma once
// The running launcher's own resources, read from its executable's bundle.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle.h"

namespace gatehouse {

// Reads the bundle of an executable file, touching only its tail (footer, directory, resources).
// The result's program stays empty. Throws TBundleError for a damaged bundle and TError when the
// file cannot be read.
TBundledImage ReadBundleOf(const std::filesystem::path& executable);

// Writes a copy of the launcher `in` to `out` with `resources` put into its bundle (replacing those
// of the same type and key). The copy is written whole to a temporary file in out's folder, given
// in's permissions and renamed over out; `in` is never modified and on any failure out is left as it
// was. Throws TBundleError when `in` carries no bundle or a damaged one, TError for I/O failures and
// when out names the same file as in.
void WriteLauncherCopy(const std::filesystem::path& in, const std::filesystem::path& out,
                       const std::vector<TResource>& resources);

// Replaces `path` whole with `bytes` through a temporary file in its folder and a rename.
// Throws TError naming the file.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms perms);

// WriteFileAtomically in two steps, for replacing several files with their renames last (publish's
// files.xml and its signature): the bytes wait whole, on the disk, at a hidden temporary name beside
// target until Commit renames them over it, and are removed when never committed.
class TStagedFile {
 public:
  // Throws TError naming the file when the bytes cannot be written; nothing is left behind then.
  TStagedFile(const std::filesystem::path& target, std::string_view bytes, std::filesystem::perms perms);
  ~TStagedFile() { Discard(); }
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;

  // Throws TError when the rename fails; the temporary is removed with the object.
  void Commit();

 private:
  void Discard();

  std::filesystem::path FTarget;
  std::filesystem::path FTemporary;
  bool FCreated = false;  // the temporary is ours to remove
  bool FCommitted = false;
};

// The running executable's resource of that type and key, or nothing when the executable carries
// no such resource (or no bundle). A damaged bundle reads as no resources.
std::optional<std::string> LoadOwnResource(TResourceType type, std::uint32_t id);
std::optional<std::string> LoadOwnResource(TResourceType type, std::string_view name);
// All of them at once, for callers that need many (the text table); empty on a damaged bundle.
std::vector<TResource> OwnResources();

}  // namespace gatehouse
