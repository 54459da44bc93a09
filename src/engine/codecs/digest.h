#pragma once
// Message digests over OpenSSL 3's EVP interface (the MD5_* and SHA256_* calls are deprecated there).

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace gatehouse {

inline constexpr char Md5Algorithm[] = "MD5";
inline constexpr char Sha256Algorithm[] = "SHA256";

template <std::size_t Size, const char* Name>
class TEvpDigest {
 public:
  using Digest = std::array<std::uint8_t, Size>;

  TEvpDigest() : FContext(EVP_MD_CTX_new()) {}

  // Each returns false when the digest cannot be started, fed or finished.
  bool Start() {
    return FContext && Algorithm() && EVP_DigestInit_ex(FContext.get(), Algorithm(), nullptr) == 1;
  }
  bool Update(const void* data, std::size_t size) {
    return size == 0 || EVP_DigestUpdate(FContext.get(), data, size) == 1;
  }
  bool Finish(Digest& digest) {
    unsigned length = 0;
    return EVP_DigestFinal_ex(FContext.get(), digest.data(), &length) == 1 && length == digest.size();
  }

 private:
  // Fetched once: an implicit fetch at every start would look the provider up again under a lock,
  // which shows when thousands of small files are digested on several threads.
  static const EVP_MD* Algorithm() {
    static const EVP_MD* const algorithm = [] {
      const EVP_MD* fetched = EVP_MD_fetch(nullptr, Name, nullptr);
      return fetched != nullptr ? fetched : EVP_get_digestbyname(Name);
    }();
    return algorithm;
  }
  struct TContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, TContextDeleter> FContext;
};

using TSha256 = TEvpDigest<32, Sha256Algorithm>;

}  // namespace gatehouse
