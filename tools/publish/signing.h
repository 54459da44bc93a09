#pragma once
// Ed25519 keys and signatures for files.xml, in the formats the openssl command reads and writes:
// the private key as unencrypted PKCS#8 PEM (`openssl genpkey -algorithm ed25519`), the public key
// as SubjectPublicKeyInfo PEM (`openssl pkey -pubout`), and a signature as the 64 raw bytes that
// `openssl pkeyutl -sign -rawin` makes over the whole file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/trust/ed25519.h"

namespace gatehouse {

// Writes a new private key to `keyFile`, readable by its owner only, and its public key to
// PublicKeyPath(keyFile). Never replaces an existing file: throws TError, and leaves nothing
// behind, when either exists or cannot be written.
void GenerateSigningKey(const std::filesystem::path& keyFile);

// KEYFILE.pub
std::filesystem::path PublicKeyPath(const std::filesystem::path& keyFile);

// A private key held for signing. Its bytes are never printed, not even in errors.
// The whole of a published files.xml or files.xml.sig as it lies; nothing when there is no such
// file. Throws TError when it is there but cannot be read, or is larger than launchers take a list.
std::optional<std::string> ReadListFile(const std::filesystem::path& file);

class TSigningKey {
 public:
  // Throws TError when `keyFile` cannot be read or holds no Ed25519 private key.
  explicit TSigningKey(const std::filesystem::path& keyFile);

  // The 64-byte Ed25519 signature of `message`.
  std::string Sign(std::string_view message) const;

  // The public half, to check what this key signed before.
  TrustedKey PublicKey() const;

 private:
  TEvpKey FKey;
};

}  // namespace gatehouse
