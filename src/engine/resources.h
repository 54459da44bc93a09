#pragma once
// The running launcher's own resources, read from its executable's bundle.

#include <filesystem>
#include <optional>
#include <string>

#include "core/bundle.h"

namespace gatehouse {

// Reads the bundle of an executable file, touching only its tail (footer, directory, resources).
// Throws TBundleError for a damaged bundle and TError when the file cannot be read.
TBundledImage ReadBundleOf(const std::filesystem::path& executable);

// The running executable's resource of that type and key, or nothing when the executable carries
// no such resource (or no bundle). A damaged bundle reads as no resources.
std::optional<std::string> LoadOwnResource(TResourceType type, std::uint32_t id);
std::optional<std::string> LoadOwnResource(TResourceType type, std::string_view name);

}  // namespace gatehouse
