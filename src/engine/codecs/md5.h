#pragma once
// An MD5 digest, as manifests carry them in `hash`.

#include "core/file.h"
#include "engine/codecs/digest.h"

namespace gatehouse {

using TMd5 = TEvpDigest<std::tuple_size_v<Md5Digest>, Md5Algorithm>;

}  // namespace gatehouse
