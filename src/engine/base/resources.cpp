/*
 * Reads the resource bundle at the end of an executable, and writes files so that a failure never
 * leaves a half-written one under the final name. Lookups of the launcher's own resources go
 * through OwnResources, which reads the executable again on each call and keeps nothing. Writing
 * goes through TStagedFile: its constructor puts the bytes on disk under a temporary name, Commit
 * renames them over the target, and Discard removes what was not committed. WriteLauncherCopy
 * joins both halves, parsing one launcher, replacing resources and staging the rebuilt image.
 */
#include "engine/base/resources.h"

#include <fstream>
#include <random>

#include "core/path_text.h"
#include "platform/error.h"
#include "platform/payload_files.h"
#include "platform/process.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

std::string ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t length, const fs::path& path) {
  std::string bytes(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A read that comes up short sets the fail bit, so a truncated file throws here instead of
  // passing on zero padding.
  if (!in) throw TError("Cannot read " + PathText(path));
  return bytes;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TError("Cannot open " + PathText(path));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw TError("Cannot read " + PathText(path) + ": " + ec.message());
  return ReadAt(in, 0, size, path);
}

}  // namespace

TBundledImage ReadBundleOf(const fs::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) throw TError("Cannot open " + PathText(executable));
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size < BundleFooterSize) return {};
  try {
    const auto tail =
        BundleTailLength(ReadAt(in, size - BundleFooterSize, BundleFooterSize, executable), size);
    if (tail == 0) return {};
    // With size 1000 and a tail of 200, this reads bytes 800 to 999; the program in front is never
    // loaded, however large it is.
    return ParseBundle(ReadAt(in, size - tail, tail, executable));
  } catch (const TBundleError& e) {
    throw TBundleError(PathText(executable) + ": " + e.what());
  }
}

std::vector<TResource> OwnResources() {
  try {
    return ReadBundleOf(platform::ExecutablePath()).resources;
  } catch (const std::exception&) {
    // A damaged or unreadable bundle reads as no resources: each caller reports its own missing one.
    return {};
  }
}

std::optional<std::string> LoadOwnResource(TResourceType type, std::uint32_t id) {
  const auto resources = OwnResources();
  if (const auto* res = FindResource(resources, type, id)) return res->data;
  return std::nullopt;
}

std::optional<std::string> LoadOwnResource(TResourceType type, std::string_view name) {
  const auto resources = OwnResources();
  if (const auto* res = FindResource(resources, type, name)) return res->data;
  return std::nullopt;
}

void WriteFileAtomically(const fs::path& path, std::string_view bytes, fs::perms perms) {
  TStagedFile staged(path, bytes, perms);
  staged.Commit();
}

TStagedFile::TStagedFile(const fs::path& target, std::string_view bytes, fs::perms perms) : FTarget(target) {
  // A bare file name has an empty parent path. The temporary must share the target's folder, since
  // a rename cannot cross file systems: files.xml waits as .files.xml.tmp- plus a random number.
  const auto folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device rd;
  FTemporary = folder / PathOfText("." + PathText(target.filename()) + ".tmp-" + std::to_string(rd()));
  try {
    // A new file, never one that was there, nor a link's target.
    platform::TWriteFile out;
    if (const int error = out.Create(FTemporary, platform::TFolderBeneath::TOpen::CreateNew); error != 0)
      throw TError("Cannot create " + PathText(FTemporary) + ": " + platform::ErrorText(error));
    // Set only once Create has succeeded: if the name was already taken, Discard must not delete
    // the file that holds it.
    FCreated = true;
    if (const int error = out.Write(bytes.data(), bytes.size()); error != 0)
      throw TError("Cannot write " + PathText(FTemporary) + ": " + platform::ErrorText(error));
    fs::permissions(FTemporary, perms);
    // On disk before the rename, so a crash leaves the old file or the new one, never a short one.
    const int synced = out.Sync();
    if (const int error = synced != 0 ? synced : out.Close(); error != 0)
      throw TError("Cannot write " + PathText(target) + ": " + platform::ErrorText(error));
  } catch (const fs::filesystem_error& e) {
    // The destructor does not run for an object whose constructor throws, so both handlers clean
    // up themselves.
    Discard();
    throw TError("Cannot write " + PathText(target) + ": " + e.code().message());
  } catch (...) {
    Discard();
    throw;
  }
}

void TStagedFile::Commit() {
  std::error_code ec;
  fs::rename(FTemporary, FTarget, ec);
  if (ec) throw TError("Cannot replace " + PathText(FTarget) + ": " + ec.message());
  FCommitted = true;
}

void TStagedFile::Discard() {
  // Runs from the destructor too, so a failed removal is swallowed in ec rather than thrown.
  std::error_code ec;
  if (FCreated && !FCommitted) fs::remove(FTemporary, ec);
}

void WriteLauncherCopy(const fs::path& in, const fs::path& out, const std::vector<TResource>& resources) {
  std::error_code ec;
  // When out does not exist yet, equivalent reports an error in ec and returns false, so the copy
  // goes ahead.
  if (fs::equivalent(in, out, ec))
    throw TError("The output " + PathText(out) + " is the input itself; choose another file");
  const auto image = ReadWhole(in);
  TBundledImage parsed;
  try {
    parsed = ParseBundle(image);
  } catch (const TBundleError& e) {
    throw TBundleError(PathText(in) + ": " + e.what());
  }
  if (!parsed.hasBundle)
    throw TBundleError(PathText(in) + " carries no resource bundle (is it a Gatehouse launcher?)");
  for (const auto& res : resources) PutResource(parsed.resources, res);
  const auto perms = fs::status(in).permissions();
  WriteFileAtomically(out, BuildImage(parsed.program, parsed.resources), perms);
}

}  // namespace gatehouse
