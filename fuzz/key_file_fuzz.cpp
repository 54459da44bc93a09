// The key readers: a public key file as configsmith and publish read it (exactly one PEM block, an
// Ed25519 key, no weak or non-canonical key), the configuration's trusted_keys field as the
// launcher decodes it, and a list's scope against a launcher's.
#include <openssl/pem.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/trusted_keys.h"
#include "engine/trust/ed25519.h"
#include "engine/trust/trust.h"

namespace {

// The key as `openssl pkey -pubout` writes it.
std::string PublicKeyPem(const gatehouse::TrustedKey& raw) {
  const gatehouse::TEvpKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  const gatehouse::TBio bio(BIO_new(BIO_s_mem()));
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) __builtin_trap();
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(size));
}

// As a public key file: a key read from it is sound, and the same key written out reads back.
// OpenSSL's decoders take a millisecond or so for each text; one without a PEM line is never a key
// (PEM_read_bio_PUBKEY looks for that line first), so only texts with one are handed over.
void CheckKeyFile(std::string_view bytes) {
  using namespace gatehouse;
  if (bytes.find("-----BEGIN ") == std::string_view::npos) return;
  try {
    const TrustedKey key = ReadPublicKeyPem(bytes);
    if (WeakKeyProblem(key)) __builtin_trap();
    if (ReadPublicKeyPem(PublicKeyPem(key)) != key) __builtin_trap();
  } catch (const TError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  CheckKeyFile(bytes);

  // As a list's scope against a launcher's: only the same valid name passes.
  if (IsValidScope(bytes) && ScopeProblem(std::string(bytes), bytes)) __builtin_trap();
  if (!bytes.empty() && !ScopeProblem(std::string(bytes), "game-live") && bytes != "game-live")
    __builtin_trap();
  if (!ScopeProblem(std::nullopt, bytes)) __builtin_trap();

  // As the configuration's trusted_keys field (UTF-16LE): what decodes is a field, of one to the
  // most keys, and encodes back the same.
  std::u16string field;
  for (std::size_t i = 0; i + 1 < size; i += 2) field += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (const auto decoded = DecodeTrustedKeys(field)) {
    if (!IsTrustedKeysField(field) || decoded->empty() || decoded->size() > MaxTrustedKeys) __builtin_trap();
    if (EncodeTrustedKeys(*decoded) != field) __builtin_trap();
  }
  return 0;
}
