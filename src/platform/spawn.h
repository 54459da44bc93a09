#pragma once
// Starting other programs: directly (no shell), detached from the launcher so they outlive it.

#include <filesystem>
#include <string>
#include <vector>

namespace gatehouse::platform {

struct SpawnResult {
  bool ok = false;
  int error = 0;  // when !ok: an error number of this layer (platform/error.h)
  long pid = 0;
};

// Starts program with args (argv[1..]) in its own session. workdir empty: the current folder is
// inherited. The caller may reap the child by pid; the launcher normally ends soon after, which
// reaps it.
SpawnResult SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workdir = {});

}  // namespace gatehouse::platform
