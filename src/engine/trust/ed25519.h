#pragma once
// Ed25519 keys and signatures in the formats the openssl command reads and writes: a public key as
// SubjectPublicKeyInfo PEM (`openssl pkey -pubout`, `publish --keygen`), a signature as the 64 raw
// bytes `openssl pkeyutl -sign -rawin` makes over a whole message. Used by the launcher to check its
// update list, by configsmith to read the keys it stores and by publish to sign.

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/trusted_keys.h"

namespace gatehouse {

inline constexpr std::size_t SignatureSize = 64;

// The raw key of a PEM text holding one Ed25519 public key. Throws TError saying what the text holds
// instead (a private key, another kind of key, no PEM, more than one PEM block, a weak key:
// WeakKeyProblem); the text itself is never quoted.
TrustedKey ReadPublicKeyPem(std::string_view pem);

// The key of a public key file, as ReadPublicKeyPem reads it. Throws TError naming the file and what
// is wrong with it.
TrustedKey ReadPublicKeyFile(const std::filesystem::path& file);

// Whether signature is SignatureSize bytes and the Ed25519 signature of message by one of keys;
// a weak key (WeakKeyProblem) verifies nothing.
bool VerifySignature(std::span<const TrustedKey> keys, std::string_view message, std::string_view signature);

// SHA-256 of the raw 32-byte key: how configsmith and the launcher name a key.
Sha256Digest KeyFingerprint(const TrustedKey& key);

// OpenSSL's reason for its last failure; empties its error queue for whatever comes next.
std::string OpenSslReason();

struct TEvpKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TEvpKey = std::unique_ptr<EVP_PKEY, TEvpKeyDeleter>;

struct TBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBio = std::unique_ptr<BIO, TBioDeleter>;

struct TEvpMdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using TEvpMdContext = std::unique_ptr<EVP_MD_CTX, TEvpMdContextDeleter>;

}  // namespace gatehouse
