#include "signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error.h"
#include "core/path_text.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SignatureSize = 64;

struct TBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBio = std::unique_ptr<BIO, TBioDeleter>;

struct TSignContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL's reason for the last failure, and an empty error queue for whatever comes next.
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A file this run created, removed again unless Keep() is called.
class TNewFile {
 public:
  TNewFile(const fs::path& path, mode_t mode)
      : FPath(path), FFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)) {
    if (FFd < 0) {
      const int error = errno;
      throw TError(error == EEXIST ? PathText(path) + " already exists; publish does not replace a key file"
                                   : "cannot create " + PathText(path) + ": " + std::strerror(error));
    }
    // The umask may only have narrowed the mode; this makes it exact.
    if (::fchmod(FFd, mode) != 0) Fail("cannot set the mode of");
  }
  ~TNewFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FKept) ::unlink(FPath.c_str());
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  int Fd() const { return FFd; }
  [[noreturn]] void Fail(const char* what) const {
    throw TError(std::string(what) + " " + PathText(FPath) + ": " + std::strerror(errno));
  }
  void Close() {
    if (::fsync(FFd) != 0) Fail("cannot write");
    const int fd = std::exchange(FFd, -1);
    if (::close(fd) != 0) Fail("cannot write");
  }
  void Keep() { FKept = true; }

 private:
  fs::path FPath;
  int FFd;
  bool FKept = false;
};

// Writes straight to the file descriptor: the private key's PEM text passes through no buffer of
// ours.
template <typename TWrite>
void WritePem(TNewFile& file, TWrite write) {
  TBio bio(BIO_new_fd(file.Fd(), BIO_NOCLOSE));
  if (!bio || write(bio.get()) != 1 || BIO_flush(bio.get()) != 1) {
    ERR_clear_error();
    file.Fail("cannot write");
  }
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
  TNewFile privateFile(keyFile, 0600);
  TNewFile publicFile(PublicKeyPath(keyFile), 0644);
  const std::unique_ptr<EVP_PKEY, TEvpKeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw TError("cannot make an Ed25519 key: " + OpenSslReason());
  WritePem(privateFile, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WritePem(publicFile, [&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  privateFile.Close();
  publicFile.Close();
  privateFile.Keep();
  publicFile.Keep();
}

TSigningKey::TSigningKey(const fs::path& keyFile) {
  std::error_code ec;
  if (!fs::is_regular_file(keyFile, ec)) throw TError("cannot read the key file " + PathText(keyFile));
  TBio bio(BIO_new_file(keyFile.c_str(), "rb"));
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
  std::unique_ptr<EVP_MD_CTX, TSignContextDeleter> context(EVP_MD_CTX_new());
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

}  // namespace gatehouse
