#include "signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "key_file.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

// The PEM text that `write` puts out, written to the file. The private key's text passes only
// through OpenSSL's secure memory, which is wiped when freed.
template <typename TWrite>
void WritePem(TKeyFile& file, const fs::path& path, TWrite write) {
  TBio bio(BIO_new(BIO_s_secmem()));
  char* text = nullptr;
  long length = 0;
  if (!bio || write(bio.get()) != 1 || (length = BIO_get_mem_data(bio.get(), &text)) <= 0)
    throw TError("cannot write " + PathText(path) + ": " + OpenSslReason());
  file.Write(std::string_view(text, static_cast<std::size_t>(length)));
}

// Refuses to ask for a pass phrase: a key for unattended publishing has none.
int NoPassphrase(char*, int, int, void*) {
  return -1;
}

}  // namespace

fs::path PublicKeyPath(const fs::path& keyFile) {
  return PathOfText(PathText(keyFile) + ".pub");
}

void GenerateSigningKey(const fs::path& keyFile) {
  // Both names are claimed before a key exists, so that a refusal leaves no stray half.
  const fs::path publicKey = PublicKeyPath(keyFile);
  TKeyFile privateFile(keyFile, true);
  TKeyFile publicFile(publicKey, false);
  const TEvpKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw TError("cannot make an Ed25519 key: " + OpenSslReason());
  WritePem(privateFile, keyFile, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WritePem(publicFile, publicKey, [&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  privateFile.Close();
  publicFile.Close();
  privateFile.Keep();
  publicFile.Keep();
}

TSigningKey::TSigningKey(const fs::path& keyFile) {
  std::error_code ec;
  if (!fs::is_regular_file(keyFile, ec)) throw TError("cannot read the key file " + PathText(keyFile));
  TBio bio(BIO_new_file(PathText(keyFile).c_str(), "rb"));  // UTF-8 names on every system
  if (!bio) {
    ERR_clear_error();
    throw TError("cannot read the key file " + PathText(keyFile));
  }
  FKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();  // the reasons may quote the file's contents
  if (!FKey || EVP_PKEY_is_a(FKey.get(), "ED25519") != 1)
    throw TError(PathText(keyFile) +
                 " holds no unencrypted Ed25519 private key in PEM (make one with publish --keygen)");
}

std::string TSigningKey::Sign(std::string_view message) const {
  TEvpMdContext context(EVP_MD_CTX_new());
  std::string signature(SignatureSize, '\0');
  std::size_t length = signature.size();
  // Ed25519 hashes the message itself: no digest is named, and the message goes in whole.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, FKey.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != SignatureSize)
    throw TError("cannot sign files.xml: " + OpenSslReason());
  return signature;
}

TrustedKey TSigningKey::PublicKey() const {
  TrustedKey key{};
  std::size_t length = key.size();
  if (EVP_PKEY_get_raw_public_key(FKey.get(), key.data(), &length) != 1 || length != key.size())
    throw TError("cannot read the public half of the signing key: " + OpenSslReason());
  return key;
}

std::optional<std::string> ReadListFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  if (const auto size = fs::file_size(file, ec); !ec && size > ManifestSizeLimit)
    throw TError(PathText(file) + " is larger than launchers take an update list");
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) throw TError("cannot read " + PathText(file));
  return bytes;
}

}  // namespace gatehouse
