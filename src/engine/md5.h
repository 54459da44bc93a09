#pragma once
// An MD5 digest over OpenSSL 3's EVP interface (the MD5_* calls are deprecated there).

#include <openssl/evp.h>

#include <memory>

#include "core/file.h"

namespace gatehouse {

class TMd5 {
 public:
  TMd5() : FContext(EVP_MD_CTX_new()) {}

  // Each returns false when the digest cannot be started, fed or finished.
  bool Start() { return FContext && EVP_DigestInit_ex(FContext.get(), Algorithm(), nullptr) == 1; }
  bool Update(const void* data, std::size_t size) {
    return size == 0 || EVP_DigestUpdate(FContext.get(), data, size) == 1;
  }
  bool Finish(Md5Digest& digest) {
    unsigned length = 0;
    return EVP_DigestFinal_ex(FContext.get(), digest.data(), &length) == 1 && length == digest.size();
  }

 private:
  // Fetched once: an implicit fetch at every start would look the provider up again under a lock,
  // which shows when thousands of small files are digested on several threads.
  static const EVP_MD* Algorithm() {
    static const EVP_MD* const md5 = [] {
      const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
      return fetched != nullptr ? fetched : EVP_md5();
    }();
    return md5;
  }
  struct TContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, TContextDeleter> FContext;
};

}  // namespace gatehouse
