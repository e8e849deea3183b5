#include "mev/platform/foundation/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace mev::platform {

namespace {

const EVP_MD* messageDigestOf(Digest::Algorithm algorithm) {
  switch (algorithm) {
    case Digest::Algorithm::sha256:
      return EVP_sha256();
    case Digest::Algorithm::sha1:
      return EVP_sha1();
    case Digest::Algorithm::md5:
      return EVP_md5();
    case Digest::Algorithm::sha512:
      return EVP_sha512();
  }
  return EVP_sha256();
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

struct Digest::Context {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Context() {
    EVP_MD_CTX_free(context);
    // OpenSSL keeps an error queue per thread that used it, freed only when the thread ends; a
    // thread still ending as the process exits (one released by its own last callback) would
    // leave it behind. Freed here; the next digest on the thread makes it again.
    OPENSSL_thread_stop();
  }
};

std::optional<Digest::Algorithm> Digest::algorithmNamed(std::string_view name) {
  if (name == "sha256") return Algorithm::sha256;
  if (name == "sha1") return Algorithm::sha1;
  if (name == "md5") return Algorithm::md5;
  if (name == "sha512") return Algorithm::sha512;
  return std::nullopt;
}

std::size_t Digest::hexLength(Algorithm algorithm) {
  return 2 * static_cast<std::size_t>(EVP_MD_get_size(messageDigestOf(algorithm)));
}

bool Digest::isHexDigest(Algorithm algorithm, std::string_view text) {
  if (text.size() != hexLength(algorithm)) return false;
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

Digest::Digest(Algorithm algorithm) : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  // Only allocation can fail here, and a digest without memory cannot go on.
  if (context_->context == nullptr ||
      EVP_DigestInit_ex(context_->context, messageDigestOf(algorithm), nullptr) != 1) {
    std::abort();
  }
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(Bytes bytes) {
  if (bytes.empty()) return;
  EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

std::string Digest::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->context, digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace mev::platform
