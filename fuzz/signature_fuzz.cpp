// Signature checking: files.xml.sig as the launcher checks it, and a raw key as the launcher judges
// it before checking anything. Each input costs a few Ed25519 verifications, the slow part of the
// key and list readers; the readers themselves are key_file_fuzz, which verifies only what it reads.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/trusted_keys.h"
#include "engine/trust/ed25519.h"
#include "engine/trust/trust.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// RFC 8032's first test vector: this key's signature of the empty message.
const std::string VectorKey = FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string VectorSignature = FromHex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
    "59"
    "5bbe24655141438e7a100b");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TrustedKey vectorKey{};
  std::copy(VectorKey.begin(), VectorKey.end(), vectorKey.begin());
  const TrustedKey keys[] = {vectorKey};

  // As files.xml.sig of the empty list: only the one true signature may pass.
  if (VerifySignature(keys, "", bytes) != (bytes == VectorSignature)) __builtin_trap();
  // As the list itself under the vector's signature: only the empty one.
  if (VerifySignature(keys, bytes, VectorSignature) != bytes.empty()) __builtin_trap();

  // As a raw key: one that passes is no key under which the identity and a zero S sign anything.
  if (size >= 32) {
    TrustedKey raw{};
    std::copy(data, data + 32, raw.begin());
    const TrustedKey one[] = {raw};
    std::string forged(SignatureSize, '\0');
    forged[0] = 1;
    if (!WeakKeyProblem(raw) && VerifySignature(one, bytes, forged)) __builtin_trap();
    if (WeakKeyProblem(raw) && SignatureRefusal(one, bytes, forged) == std::nullopt) __builtin_trap();
  }
  return 0;
}
