#pragma once
// Reading a game file once for its digest, and optionally compressing it into its payload on the
// way (libbz2, block size 9).

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/file.h"

namespace gatehouse {

struct FileDigest {
  Md5Digest hash{};
  std::int64_t size = 0;         // bytes read
  std::int64_t payloadSize = 0;  // bytes of the payload written; 0 when none was written
};

// Called with the number of bytes read since the last call, from the calling thread.
using TReadProgress = std::function<void(std::int64_t)>;

// MD5 of the file's content. Throws TError naming the file when it cannot be read.
FileDigest HashFile(const std::filesystem::path& source, const TReadProgress& progress = {});

// MD5 of the file and its bzip2 payload written to `payload` (created or replaced). Throws TError
// naming the file that could not be read or written.
FileDigest CompressFile(const std::filesystem::path& source, const std::filesystem::path& payload,
                        const TReadProgress& progress = {});

}  // namespace gatehouse
