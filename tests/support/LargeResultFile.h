#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "TempContainer.h"

namespace mev::testing {

/// A large file for end-to-end reads, sparse so that it costs no disk and little time: zeros,
/// with a mark of a few distinct bytes at the start, around every 1 MiB of its base64 text and at
/// the end, so that a block lost, repeated or out of order shows.
///
///   LargeResultFile file(container, "Documents/big.bin", 600 << 20);
///   file.expectBase64(resultLine, prefix, suffix);
///
/// Thread rules: use from one thread.
class LargeResultFile {
 public:
  LargeResultFile(const TempContainer& container, const std::string& relative, std::uint64_t size);

  std::uint64_t size() const { return size_; }
  /// The length of the file's base64 text.
  std::uint64_t base64Length() const { return (size_ + 2) / 3 * 4; }
  /// Expects `message` to be `head`, the base64 of the file, then `tail`, comparing block by
  /// block (the whole text is never built twice).
  void expectBase64Message(std::string_view message, std::string_view head,
                           std::string_view tail) const;

 private:
  void create() const;

  std::string path_;
  std::uint64_t size_;
};

}  // namespace mev::testing
