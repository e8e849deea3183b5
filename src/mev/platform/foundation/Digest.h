#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Data.h"

namespace mev::platform {

/// A message digest computed as bytes arrive, on OpenSSL's EVP digests (which use the CPU's SHA
/// instructions where it has them).
///
///   auto digest = Digest(Digest::Algorithm::sha256);
///   digest.update(block);            // as often as bytes come
///   std::string hex = digest.finishHex();   // "e3b0c442…" for no bytes at all
///
/// Thread rules: one digest is used by one thread at a time.
class Digest {
 public:
  enum class Algorithm { sha256, sha1, md5, sha512 };

  /// The algorithm of a name as callers write it: "sha256", "sha1", "md5", "sha512" (exactly,
  /// lower case); absent for any other text.
  static std::optional<Algorithm> algorithmNamed(std::string_view name);
  /// The number of hex digits of the algorithm's digest: sha256 ⇒ 64, sha1 ⇒ 40, md5 ⇒ 32,
  /// sha512 ⇒ 128.
  static std::size_t hexLength(Algorithm algorithm);
  /// Whether `text` is the hex text of a digest of `algorithm`: the right length, digits and
  /// letters a–f in either case. ("AB…" of 64 digits, sha256) ⇒ true; 63 digits ⇒ false.
  static bool isHexDigest(Algorithm algorithm, std::string_view text);

  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  Algorithm algorithm() const { return algorithm_; }
  /// Adds bytes to the digest. Not after `finishHex`.
  void update(Bytes bytes);
  /// The digest of every byte added, as lower-case hex. Once; the digest is spent after it.
  std::string finishHex();

 private:
  struct Context;
  Algorithm algorithm_;
  std::unique_ptr<Context> context_;
};

}  // namespace mev::platform
