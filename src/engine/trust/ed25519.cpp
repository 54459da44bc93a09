/*
 * Reads Ed25519 public keys from PEM, checks signatures against a list of keys and computes key
 * fingerprints. ReadPublicKeyFile limits the size, loads the text and leaves the parsing to
 * ReadPublicKeyPem. Reading and verifying both apply WeakKeyProblem, so a key that reached the
 * list another way meets the same test. OpenSSL keeps its errors in a queue per thread, which is
 * emptied here so that an old failure is not reported as the reason for a later one.
 */
#include "engine/trust/ed25519.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "core/error.h"
#include "core/path_text.h"
#include "engine/codecs/digest.h"

namespace gatehouse {

std::string OpenSslReason() {
  // Reads the newest entry; the code alone is enough to build the text after the queue is emptied.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

TrustedKey ReadPublicKeyPem(std::string_view pem) {
  // BIO_new_mem_buf takes an int length and treats a negative one as a request for strlen, so the
  // cast below needs this bound.
  if (pem.size() > INT_MAX) throw TError("too large for a key");
  // Trusting the first of several would trust whichever the file happens to put first.
  constexpr std::string_view Begin = "-----BEGIN ";
  if (const auto first = pem.find(Begin);
      first != std::string_view::npos && pem.find(Begin, first + Begin.size()) != std::string_view::npos)
    throw TError("holds more than one PEM block: give a file with exactly one public key");
  // The BIO reads pem's own memory without copying it, so pem must outlive it.
  TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw TError("cannot be read: " + OpenSslReason());
  const TEvpKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // OpenSSL's reasons may quote the text; none is passed on.
  ERR_clear_error();
  if (!key) {
    if (pem.find("PRIVATE KEY-----") != std::string_view::npos)
      throw TError("holds a private key: give its public key (KEY.pub), and keep the private key secret");
    throw TError(
        "holds no public key in PEM (\"-----BEGIN PUBLIC KEY-----\", as `openssl pkey -pubout` writes)");
  }
  if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    throw TError("holds a key of type " + std::string(type != nullptr ? type : "unknown") +
                 ", not an Ed25519 public key");
  }
  TrustedKey raw{};
  // Goes in as the room in raw and comes back as the bytes written; both must match for the key to
  // count.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
    ERR_clear_error();
    throw TError("holds an Ed25519 key that cannot be read");
  }
  if (const auto problem = WeakKeyProblem(raw)) throw TError("holds an Ed25519 key that " + *problem);
  return raw;
}

TrustedKey ReadPublicKeyFile(const std::filesystem::path& file) {
  constexpr std::uintmax_t Limit = 65536;  // far more than any PEM public key
  const std::string name = PathText(file);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw TError("cannot read the key file " + name + ": " + ec.message());
  if (size > Limit) throw TError(name + " is too large for a public key file");
  std::ifstream in(file, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failed open sets failbit without eofbit, which this condition catches.
  if (!in && !in.eof()) throw TError("cannot read the key file " + name);
  try {
    return ReadPublicKeyPem(pem);
  } catch (const TError& e) {
    // The parser's messages start with a verb, so the file name in front completes the sentence.
    throw TError(name + " " + e.what());
  }
}

bool VerifySignature(std::span<const TrustedKey> keys, std::string_view message, std::string_view signature) {
  if (signature.size() != SignatureSize) return false;
  for (const TrustedKey& raw : keys) {
    // A weak key is passed over rather than ending the search, so a later key can still match.
    if (WeakKeyProblem(raw)) continue;
    const TEvpKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    TEvpMdContext context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named, and the message goes in whole.
    const bool verified =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    // A key that does not match may leave errors queued even when the next one verifies.
    ERR_clear_error();
    if (verified) return true;
  }
  // An empty key list also ends here: nothing verifies without a key.
  return false;
}

Sha256Digest KeyFingerprint(const TrustedKey& key) {
  TSha256 sha;
  Sha256Digest digest{};
  if (!sha.Start() || !sha.Update(key.data(), key.size()) || !sha.Finish(digest))
    throw TError("SHA-256 is not available: " + OpenSslReason());
  return digest;
}

}  // namespace gatehouse
